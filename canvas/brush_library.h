// Brush files ("PintleBrush" XML: an "SS" resource for the brush part, an
// "ST" resource for its options) and the process-wide brush library of two
// categories of 128 entries.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <MYGUI/MyGUI_XmlDocument.h>

#include "canvas/common/canvas_records.h"
#include "canvas/painting_file.h"

// Reads one brush file into its target stroke. `read` fetches a resource path
// whole; when empty, the GUI's data manager is asked (or, without one, the
// file on disk).
struct BrushLoader {
  StrokeRecord* target = nullptr;
  std::function<bool(const std::string& path, std::string& bytes)> read;
};

// Applies an "SS" resource (the brush part; the packed words rebuilt from
// their fields) or an "ST" resource (the options) to the loader's target.
void ReadBrushProperties(BrushLoader& loader, MyGUI::xml::ElementPtr resource);
void ReadBrushOptions(BrushLoader& loader, MyGUI::xml::ElementPtr resource);
// The whole file: nothing changes when it cannot be read or parsed or its
// root is not "PintleBrush" with a "type" attribute. True when it was applied.
bool LoadBrushFile(BrushLoader& loader, StrokeRecord& target, const std::string& path);
bool LoadBrushText(BrushLoader& loader, StrokeRecord& target, const std::string& xml);

struct BrushLibrary {
  static constexpr int kCategories = 2;
  static constexpr int kEntries = 128;
  // Category 0 holds at most 127 brushes: the slot after the last one is the end mark.
  static constexpr int kMaxBrushes = kEntries - 1;
  std::array<std::array<StrokeFileRecord, kEntries>, kCategories> entries;
  std::vector<std::wstring> names;  // category 0
  std::array<int, kCategories> counts{0, 0};

  // The count of a category: the index of its first entry whose pid is 0.
  void Count();
  // Category 0 from the brush files: entries in the order given; files past
  // the 127th are refused. Returns the number of files read.
  int LoadSet(BrushLoader& loader, const std::vector<std::string>& paths);
};
BrushLibrary& GetBrushLibrary();
