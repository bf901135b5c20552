#!/usr/bin/env python3
"""Writes the style presets of the secondary panel's firework steps into
visualiser/presets/<name>/style.eqvdef: "kldfw0".."kldfw2" (the three
kaleidoscope fireworks) and "eqvxfw0".."eqvxfw4" (the five X fireworks); the
numbers are the panel's style indices. make_presets.py zips them into the
package at build time. Run again after changing it; the output is committed.
   make_style_presets.py [PRESETS_DIR]"""
import json
import os
import sys


def burst(colour, count=40, speed=220, radius=10, tex=3, gmode=None, life=1.2, lead_tex=4):
    """A rising spark that bursts into `count` particles."""
    tail = {"color": colour, "emcnt": count, "life0": life, "life1": 0.3, "m____": 0.8, "mpcol": "1",
            "mprad": "3", "rad__": radius, "spd__": speed, "spr__": 0.2, "texId": tex}
    if gmode:
        tail["gmode"] = gmode
    return [{"color": colour, "conv0": 1, "emcnt": 1, "life0": 0.4, "rad__": 6, "rebth": 1, "spd__": 0,
             "spr__": 0.3, "texId": lead_tex}, tail]


def spark(colour, tex=4):
    """One glowing particle that falls where it was launched."""
    return [{"color": colour, "emcnt": 1, "life0": 0.6, "life1": 0.2, "m____": 1, "rad__": 6, "spd__": 0,
             "spr__": 0.5, "texId": tex}]


def bar_node(colour, threshold=8, big=None, extra=None):
    node = {"nodeType": "BarNode", "barType": "bar2d", "upFwThrhd": threshold, "upFwSkip": 2,
            "upFws": [{"ballN": 0, "fw": burst(colour)}]}
    if big:
        node["bigFwThrhd"] = 30
        node["upFwsBig"] = [{"ballN": 6, "fw": burst(big, count=42, speed=300, radius=12, gmode="2")}]
    if extra:
        node.update(extra)
    return node


def kaleidoscope(segments, colour, touch):
    return {"tgtVer": 300, "kaleido": segments, "baseGY": -1,
            "Nodes": [bar_node(colour)],
            "ptrFws": [{"ballN": 0, "fw": burst(touch, count=36, speed=180, radius=8)}]}


def presets():
    return {
        "kldfw0": kaleidoscope(6, "FF60FF80", "FFFFFFFF"),
        "kldfw1": kaleidoscope(8, "FFFF8040", "FFFFE0A0"),
        "kldfw2": kaleidoscope(12, "FF80A0FF", "FFFF80FF"),
        # Bars whose caps spark when they collide and whose rises burst.
        "eqvxfw0": {"tgtVer": 100, "baseGY": -2, "dcrPw": 0.9,
                    "Nodes": [bar_node("FFFFFFFF", extra={"cldFws": [{"ballN": 0, "cldFwDis": 0,
                                                                     "fw": spark("FFFFD040")}]})]},
        # Big bursts over a thin wave line; the scene turns slowly.
        "eqvxfw1": {"tgtVer": 100, "baseGY": -1, "dcrPw": 0.8, "rttSpdY": 20,
                    "Nodes": [bar_node("FF60FF80", threshold=6, big="FF60FF80"),
                              {"nodeType": "WaveNode", "itemType": "line", "wavHeight": 0.02}]},
        # Rings: the bursts spread in a ring shape.
        "eqvxfw2": {"tgtVer": 100, "baseGY": -1.5, "dcrPw": 0.85,
                    "Nodes": [bar_node("FFFF6060", threshold=6, extra={"upFws": [
                        {"ballN": 0, "fw": burst("FFFF6060", count=42, gmode="2", tex=0)}]})]},
        # A wave that sheds sparks along its line, with bars below.
        "eqvxfw3": {"tgtVer": 100, "baseGY": -1,
                    "Nodes": [bar_node("FF80FFFF", threshold=10),
                              {"nodeType": "WaveNode", "itemType": "eiwFw", "scl": [0.8, 0.5, 1], "tgt": [0, 0.3, 0],
                               "wavHeight": 1.0, "linePtcIntv": 4, "waveFws": [{"fw": spark("FFFFFFFF", tex=3)}]}]},
        # Hearts: slow bursts of the heart picture.
        "eqvxfw4": {"tgtVer": 100, "baseGY": -0.5, "dcrPw": 0.95,
                    "Nodes": [bar_node("FFFF80FF", threshold=8, extra={"upFws": [
                        {"ballN": 0, "fw": burst("FFFF80FF", count=30, speed=150, radius=12, tex=2)}]})]},
    }


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "presets")
    for name, style in presets().items():
        folder = os.path.join(out, name)
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "style.eqvdef"), "w") as f:
            json.dump(style, f, indent=1, sort_keys=True)
            f.write("\n")


if __name__ == "__main__":
    main()
