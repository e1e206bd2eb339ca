// The report's changed options and options hash cover every field of the option record: each
// field changed alone (each level of a per-level field) shows in the text under its rules-file key
// and changes the hash, the mip quality keys included.
#include <gtest/gtest.h>

#include <string>
#include <type_traits>

#include "pipeline/options_source.h"
#include "rules/option_fields.h"

namespace {

template <typename T> void Change(T& field) {
    if constexpr (std::is_same_v<T, bool>) field = !field;
    else if constexpr (std::is_same_v<T, std::string>) field += "x";
    else field = field + 3;
}

TEST(OptionsSource, EveryFieldChangesTheTextAndTheHash) {
    const TextureOptions base;
    const OptionValues baseValues = base.Values();
    size_t fields = 0;
    ForEachOptionField(
        [&](const char* name, const auto& field) {
            using Field = std::decay_t<decltype(field)>;
            const auto offset = reinterpret_cast<const char*>(&field) - reinterpret_cast<const char*>(&base);
            const auto changedCopy = [&](auto change) {
                TextureOptions changed = base;
                change(*reinterpret_cast<Field*>(reinterpret_cast<char*>(&changed) + offset));
                return changed;
            };
            const auto expectSeen = [&](const TextureOptions& changed, const std::string& label) {
                const OptionValues values = changed.Values();
                EXPECT_NE(ChangedOptions(values, baseValues), "") << label;
                EXPECT_NE(OptionsHash(values), OptionsHash(baseValues)) << label;
            };
            if constexpr (requires { field.size(); field[0]; } && !std::is_same_v<Field, std::string>) {
                for (size_t level = 0; level < field.size(); ++level) {
                    expectSeen(changedCopy([&](Field& f) { Change(f[level]); }), name + std::to_string(level));
                }
            } else {
                expectSeen(changedCopy([](Field& f) { Change(f); }), name);
            }
            ++fields;
        },
        base);
    EXPECT_GT(fields, 80u);
}

TEST(OptionsSource, MipQualityKeysFromARuleAreNamed) {
    TextureOptions rule;
    rule.NormalMap = true;
    rule.LinearMips = true;
    EXPECT_EQ(ChangedOptions(rule.Values(), TextureOptions().Values()), "LinearMips=yes NormalMap=yes");
}

}  // namespace
