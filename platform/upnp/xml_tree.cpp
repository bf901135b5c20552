/*
 * Turns XML text into a tree of plain value nodes that can be searched by local name. ParseXml
 * refuses unfit input, lets ixml build its document, copies the root element through the recursive
 * Convert and frees the document, so the result owns its strings. Child and Find return pointers
 * into the tree, valid only while it lives.
 */
#include "platform/upnp/xml_tree.h"

#include <ixml.h>

namespace vp::upnp {
namespace {

constexpr int kMaxDepth = 64;

// "dc:title" gives "title"; names that differ only in their prefix become the same.
std::string LocalName(const char* n) {
  if (!n) return {};
  std::string s = n;
  auto colon = s.find(':');
  return colon == std::string::npos ? s : s.substr(colon + 1);
}

void Convert(IXML_Node* node, XmlNode& out, int depth) {
  out.name = LocalName(ixmlNode_getNodeName(node));
  if (IXML_NamedNodeMap* attrs = ixmlNode_getAttributes(node)) {
    unsigned long n = ixmlNamedNodeMap_getLength(attrs);
    for (unsigned long i = 0; i < n; ++i) {
      IXML_Node* a = ixmlNamedNodeMap_item(attrs, i);
      const char* v = ixmlNode_getNodeValue(a);
      // Of two attributes with the same local name the later one wins.
      out.attrs[LocalName(ixmlNode_getNodeName(a))] = v ? v : "";
    }
    ixmlNamedNodeMap_free(attrs);
  }
  for (IXML_Node* c = ixmlNode_getFirstChild(node); c; c = ixmlNode_getNextSibling(c)) {
    unsigned short type = ixmlNode_getNodeType(c);
    if (type == eTEXT_NODE || type == eCDATA_SECTION_NODE) {
      const char* v = ixmlNode_getNodeValue(c);
      if (v) out.text += v;
    } else if (type == eELEMENT_NODE && depth < kMaxDepth) {
      // The root has depth 0, so elements down to depth 64 are kept and deeper ones are dropped
      // without an error. This bounds the recursion here and in Find.
      out.children.emplace_back();
      Convert(c, out.children.back(), depth + 1);
    }
  }
}

}  // namespace

const XmlNode* XmlNode::Child(const std::string& n) const {
  for (const auto& c : children)
    if (c.name == n) return &c;
  return nullptr;
}

std::string XmlNode::ChildText(const std::string& n) const {
  const XmlNode* c = Child(n);
  return c ? c->text : std::string();
}

const XmlNode* XmlNode::Find(const std::string& n) const {
  if (name == n) return this;
  for (const auto& c : children)
    if (const XmlNode* f = c.Find(n)) return f;
  return nullptr;
}

std::string XmlNode::Attr(const std::string& n) const {
  auto it = attrs.find(n);
  return it == attrs.end() ? std::string() : it->second;
}

std::optional<XmlNode> ParseXml(const std::string& xml, std::size_t maxBytes) {
  // ixml reads a C string and would stop at an embedded NUL, judging only the part before it.
  if (xml.empty() || xml.size() > maxBytes || xml.find('\0') != std::string::npos) return std::nullopt;
  IXML_Document* doc = nullptr;
  if (ixmlParseBufferEx(xml.c_str(), &doc) != IXML_SUCCESS || !doc) return std::nullopt;
  std::optional<XmlNode> out;
  for (IXML_Node* c = ixmlNode_getFirstChild(reinterpret_cast<IXML_Node*>(doc)); c; c = ixmlNode_getNextSibling(c)) {
    if (ixmlNode_getNodeType(c) == eELEMENT_NODE) {
      out.emplace();
      Convert(c, *out, 0);
      break;
    }
  }
  ixmlDocument_free(doc);
  return out;
}

}  // namespace vp::upnp
