/*
 * Runs a table of paths and extensions through Path::ChangeExtension and names the pair whose
 * result differs.
 */
#include "runtime/Path.h"

#include <gtest/gtest.h>

TEST(PathTest, ChangeExtension) {
    struct Case {
        const char* path;
        const char* extension;
        const char* expected;
    } cases[] = {
        {"HotUpdate.so", ".debug", "HotUpdate.debug"},
        {"HotUpdate.so", "debug", "HotUpdate.debug"},
        {"HotUpdate", ".debug", "HotUpdate.debug"},
        {"Quenmark.Model.so", ".debug", "Quenmark.Model.debug"},
        {"name.", ".debug", "name.debug"},
        {".hidden", "txt", ".txt"},
        {"code/HotUpdate.so", ".debug", "code/HotUpdate.debug"},
        {"v1.0/HotUpdate", ".debug", "v1.0/HotUpdate.debug"},
        {"HotUpdate.so", "", "HotUpdate."},
        {"HotUpdate.so", "..debug", "HotUpdate..debug"},
        {"", ".debug", ".debug"},
    };
    // Only a dot after the last slash starts an old extension: "v1.0/HotUpdate" keeps its folder's
    // dot and gains ".debug". An empty extension still leaves the dot, as in "HotUpdate.".
    for (auto& c : cases)
        EXPECT_EQ(runtime::Path::ChangeExtension(c.path, c.extension), c.expected)
            << c.path << " with " << c.extension;
}
