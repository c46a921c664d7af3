#pragma once

#include "engine/player/ScriptAction.h"

#include <memory>
#include <string>
#include <vector>

namespace engine {

// The actions a script may use, each made from the words of its line. New kinds of input (keys,
// axes, immediate-mode GUI) are further rows of the table behind Parse.
class ScriptActions {
public:
    // words[0] is the action's name. Null when the line is not a valid action; `error` says why.
    static std::unique_ptr<ScriptAction> Parse(const std::vector<std::string>& words, std::string& error);
    // One line per action, as a script writes it.
    static std::string Usage();
};

} // namespace engine
