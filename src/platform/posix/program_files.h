// Where the program's own files are. Only two places count: beside the running program
// (the helpers in bin/, and an uninstalled build, which puts everything where this
// rule finds it) and the install layout (modules in ../lib/kadrix/ next to bin/).
// Nothing is ever looked for elsewhere, so no file outside the program's own
// directories is loaded as code or run.
#pragma once

#include <string>

namespace kadrix {

// The directory of the running program, with a trailing "/"; empty when it cannot be
// known.
std::string ProgramDirectory();

// The loadable module `name` (e.g. "kadrix-qtui.so"): <program dir>/../lib/kadrix/<name>
// or else <program dir>/<name>, whichever is a regular file first; empty when neither.
std::string FindProgramModule(const std::string& name);

// The helper program `name` (e.g. "kadrix-clipboard"): <program dir>/<name> when it is
// an executable regular file; empty otherwise.
std::string FindProgramHelper(const std::string& name);

}  // namespace kadrix
