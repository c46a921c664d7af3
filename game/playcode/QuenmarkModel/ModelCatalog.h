#pragma once

#include <string>
#include <vector>

namespace QuenmarkModel {

// The kinds of things the game world is made of.
class ModelCatalog {
public:
    static void Initialize();
    static const std::vector<std::string>& Kinds();
};

} // namespace QuenmarkModel
