#pragma once
// Variables the program sets in its own environment for one kind of child
// alone: the web process, which takes a copy of the environment when the web
// view starts it, and which no API of the web view lets us give variables of
// its own. Every other program we start gets the environment without them.
//
// Set them at start-up, before any thread exists; the environment is not
// changed after that.

#include <string>
#include <vector>

namespace keltro::core {

// Sets `name` to `value` unless the user's environment already has `name`,
// which is then kept (and passed on to every child as before). Answers
// whether our value was set.
bool set_for_web_process_only(const std::string& name, const std::string& value);

// The environment for a program we start: ours without the variables set by
// `set_for_web_process_only`. The texts point into the environment, which
// outlives the spawn; the list ends with a null pointer.
std::vector<char*> environment_for_children();

}  // namespace keltro::core
