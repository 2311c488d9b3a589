// Documents the system asks the editor to open: queued until the page drains them, so none is
// lost when the page is not ready yet.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

class AppHandle;

// The path when its file name has one of the extensions the editor opens.
std::optional<std::string> accept_opened_document_path(std::string_view path);

// Queues the accepted paths and announces "quorvane:document-open" with `pendingCount`.
void enqueue_document_open_paths(AppHandle& app, const std::vector<std::string>& paths);

// Tells the page which handed-over files were refused ("quorvane:document-open-refused" with
// their file `names`), so it can name them; nothing for an empty list.
void announce_refused_document_paths(AppHandle& app, const std::vector<std::string>& paths);

// Files the user dropped on a window: the page may read them, and is told their paths
// ("quorvane:files-dropped" with `paths`) to open or import them. Only regular files count.
void announce_dropped_files(AppHandle& app, std::string_view window_label, const std::vector<std::string>& paths);

// Files being dragged over a window, by name only ("quorvane:files-dragging" with `names`), so
// the page can say what a drop would do; an empty list once the drag has left.
void announce_dragged_files(AppHandle& app, std::string_view window_label, const std::vector<std::string>& paths);

// A process argument as a document path: a file: address is converted, any other text is a
// path as it is; then accepted or not.
std::optional<std::string> normalize_startup_document_argument(std::string_view argument);

}  // namespace qv
