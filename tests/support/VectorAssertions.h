#pragma once

#include <glm/gtc/epsilon.hpp>
#include <glm/vec3.hpp>
#include <gtest/gtest.h>

namespace testing_support {

// EXPECT_TRUE(Near(a, b)) compares two vectors component by component and prints both when they differ.
inline testing::AssertionResult Near(glm::vec3 actual, glm::vec3 expected, float tolerance = 1e-5f) {
    if (glm::all(glm::epsilonEqual(actual, expected, tolerance)))
        return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << "(" << actual.x << ", " << actual.y << ", " << actual.z << "), expected (" << expected.x << ", "
           << expected.y << ", " << expected.z << ")";
}

} // namespace testing_support
