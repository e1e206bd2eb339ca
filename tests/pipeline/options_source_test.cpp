// The report's changed options and options hash cover every field of the option record: each
// field changed alone (each level of a per-level field) shows in the text under its rules-file key
// and changes the hash, the mip quality keys and the later fields included; a later field left
// unset changes neither the hash nor its text.
#include <gtest/gtest.h>

#include <string>
#include <type_traits>

#include "pipeline/options_source.h"
#include "rules/option_fields.h"

namespace {

template <typename T> const T& Own(const T& field) { return field; }
template <typename T> const T& Own(const LaterField<T>& field) { return field.value; }

template <typename T> void Change(T& field) {
    if constexpr (std::is_same_v<T, bool>) field = !field;
    else if constexpr (std::is_enum_v<T>) field = static_cast<T>(static_cast<int>(field) + 7);
    else if constexpr (std::is_same_v<T, std::string>) field += "x";
    else field = field + 3;
}

TEST(OptionsSource, EveryFieldChangesTheTextAndTheHash) {
    const TextureOptions base;
    const OptionValues baseValues = base.Values();
    const uint64_t baseHash = OptionsHash(base.Values(TextureOptions::LaterFields::kOnlySet));
    size_t fields = 0;
    ForEachOptionField(
        [&](const char* name, const auto& visited) {
            const auto& field = Own(visited);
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
                EXPECT_NE(OptionsHash(changed.Values(TextureOptions::LaterFields::kOnlySet)), baseHash) << label;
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

// The hash of a record that sets no later field is the one it had before they came: FNV-1a over
// the texts without them. Changed options list them, under their keys.
TEST(OptionsSource, UnsetLaterFieldsLeaveTheHashAsItWas) {
    const TextureOptions base;
    const OptionValues listed = base.Values();
    const OptionValues hashed = base.Values(TextureOptions::LaterFields::kOnlySet);
    ASSERT_EQ(listed.size(), hashed.size() + 2);
    EXPECT_EQ(listed[listed.size() - 2], (std::pair<std::string, std::string>{"DdsFormat", "same"}));
    EXPECT_EQ(listed.back(), (std::pair<std::string, std::string>{"DdsSrgb", "no"}));
    EXPECT_EQ(OptionsHash(hashed), OptionsHash(OptionValues(listed.begin(), listed.end() - 2)));
    TextureOptions copy;
    copy.DdsFormat = DdsCopyFormat::kBc5;
    EXPECT_EQ(ChangedOptions(copy.Values(), listed), "DdsFormat=BC5");
    EXPECT_EQ(copy.Values(TextureOptions::LaterFields::kOnlySet).back(), (std::pair<std::string, std::string>{"DdsFormat", "BC5"}));
}

TEST(OptionsSource, MipQualityKeysFromARuleAreNamed) {
    TextureOptions rule;
    rule.NormalMap = true;
    rule.LinearMips = true;
    EXPECT_EQ(ChangedOptions(rule.Values(), TextureOptions().Values()), "LinearMips=yes NormalMap=yes");
}

}  // namespace
