#pragma once

namespace HotUpdate {

// Brings up the game model of the QuenmarkModel assembly, which is loaded before this one.
class ModelSetup {
public:
    static void Initialize();
};

} // namespace HotUpdate
