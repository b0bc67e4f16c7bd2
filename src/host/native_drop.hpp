#pragma once
#include <functional>
#include <string>
#include <vector>

#include <gtk/gtk.h>

namespace tarnwick {

// What the window does with files dragged in from the desktop.
struct FileDropHandlers {
  std::function<void(bool over)> hover;  // a file drag entered or left the view
  std::function<void(std::vector<std::string> paths)> dropped;
};

// Takes drags of local files (file:// URIs) on `view` from the toolkit, before the web view sees
// them, so the page never receives such a drop itself. Other drags go on to the web view.
void acceptFileDrops(GtkWidget* view, FileDropHandlers handlers);

}  // namespace tarnwick
