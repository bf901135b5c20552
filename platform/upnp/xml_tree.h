// A small read-only tree of an XML document (element names without their
// prefix), built from libupnp's ixml parser. Input is capped and nesting is
// bounded, so a hostile document costs little.
#pragma once
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vp::upnp {

struct XmlNode {
  std::string name;  // local name
  std::map<std::string, std::string> attrs;  // by local name
  std::string text;  // the text of the element's own text children
  std::vector<XmlNode> children;

  const XmlNode* Child(const std::string& n) const;
  std::string ChildText(const std::string& n) const;
  // The first element named n at any depth (this one included).
  const XmlNode* Find(const std::string& n) const;
  std::string Attr(const std::string& n) const;
};

// Nullopt for more than maxBytes or a document that is not XML.
std::optional<XmlNode> ParseXml(const std::string& xml, std::size_t maxBytes);

}  // namespace vp::upnp
