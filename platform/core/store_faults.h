// Stores the program found damaged and started afresh (settings, lists,
// positions): each is reported once per process, so that the user is told in
// words and not only the trace. Reports may come from any thread; those made
// before a listener is set wait for it.
#pragma once
#include <filesystem>
#include <functional>
#include <string>

namespace vp {

// file: the store's path; what: what happened to it in words (e.g. "it does
// not parse; kept as lcglobal.jss.bad and started afresh"). A file already
// reported in this process is not reported again.
void ReportStoreReset(const std::filesystem::path& file, const std::string& what);

// Gets each report as one line "<file name>: <what>" (any thread). Reports
// made before it was set are delivered at once, in order. null: none.
void SetStoreResetListener(std::function<void(const std::string& line)> listener);

}  // namespace vp
