// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/folder_listing.h"

#include <string>

#include "platform/files.h"

namespace kestav {

// Prints each name padded with blanks to whole cells of 18 columns.
void list_folder(App& app, const char* notice) {
  constexpr size_t kColumn = 18;
  Screen& s = app.scr();
  s.print("Directory Listing :-");
  s.newline();
  for (const std::string& name : Files::list("*.*")) {
    std::string cell = name;
    // Rounds up to whole cells: 16 characters fill 18 columns, 17 take 36.
    cell.resize(((name.size() + 2 + kColumn - 1) / kColumn) * kColumn, ' ');
    s.print(cell);
  }
  s.newline();
  s.print(notice);
  s.newline();
}

}  // namespace kestav
