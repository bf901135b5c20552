// Reads an FFmpeg filtergraph text far enough to name its filters, without
// handing it to FFmpeg: parsing a text with FFmpeg creates and initialises every
// filter it names, and some filters open files or connections as they start.
#pragma once
#include <string>
#include <vector>

struct FiltergraphOutline {
  // In the order written; the part after '@' (the instance name) is left off.
  std::vector<std::string> names;
  int chains = 0;  // linear chains, split by ';'
  int labels = 0;  // "[name]" link labels before or after a filter
};

// Splits chains at ';' and filters at ',', skips link labels and a filter's
// options, and reads each name up to '=' or '@'. Backslash escapes and single
// quotes are undone the way FFmpeg undoes them, so a quoted ',' or ';' inside
// options does not split and a quoted name is read as FFmpeg would read it.
// Refuses (false, error says why) what it cannot read: an open quote, a label
// without its ']', a lone trailing backslash, an empty name or label, control
// characters, or anything else out of place.
bool ReadFiltergraphOutline(const std::string& text, FiltergraphOutline& outline, std::string& error);
