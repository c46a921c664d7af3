#pragma once

#include <string>

namespace engine {

class ScriptRunner;

// One line of a script: a user's action or a wait. The runner steps the current action once per
// frame, at the frame's end, until it is done.
class ScriptAction {
public:
    enum class Result {
        Waiting,          // not done yet: step again next frame
        Done,             // done: the next action may follow in this frame
        DoneForThisFrame, // done, and it was a user's input: the next action follows next frame
        Failed,           // the script cannot go on; the failure says why
    };

    virtual ~ScriptAction() = default;
    virtual Result Step(ScriptRunner& runner, std::string& failure) = 0;
};

} // namespace engine
