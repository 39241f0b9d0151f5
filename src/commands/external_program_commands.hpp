#pragma once

// The commands that hand work to programs outside the application: open_project_in_editor,
// open_file_in_editor, open_in_terminal, open_in_finder and open_html_in_browser. They start
// their programs through the opener of the command's services and touch no shared state.

#include <string>
#include <vector>

#include "commands/dispatcher.hpp"

namespace tamsork::commands {

std::vector<CommandRow> external_program_command_rows();

// The folder that holds the temporary HTML files: "$XDG_RUNTIME_DIR/tamsork", else
// "<temporary folder>/tamsork-<uid>", made with mode 0700 when missing. Throws
// std::system_error when it cannot be made, or when what is there is not a folder of this
// user that no one else can enter.
std::string private_temp_folder();

}  // namespace tamsork::commands
