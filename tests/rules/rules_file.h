// Test helper: a rules file written into a temporary folder and held loaded in IniStore.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "rules/ini_store.h"
#include "tests/support/temp_dir.h"

namespace rulestest {

class LoadedRules {
public:
    explicit LoadedRules(std::string_view text, const char* fileName = "rules.cfg")
        : path_(dir_ / fileName) {
        testsupport::WriteFile(path_, text);
        loaded_ = IniStore::Load(path_.c_str());
        EXPECT_TRUE(loaded_) << path_;
    }
    ~LoadedRules() {
        // Only a successful Load is paired with a Release. path_ can still be used here because
        // members are destroyed after this body has run.
        if (loaded_) IniStore::Release(path_.c_str());
    }
    LoadedRules(const LoadedRules&) = delete;
    LoadedRules& operator=(const LoadedRules&) = delete;

    const char* path() const { return path_.c_str(); }
    const testsupport::TempDir& dir() const { return dir_; }

private:
    // Declared before path_, which the constructor builds from it: members are initialised in
    // declaration order, so swapping the two would use the folder before it exists.
    testsupport::TempDir dir_;
    std::string path_;
    bool loaded_ = false;
};

}  // namespace rulestest
