#include "Launcher/EntryRowBinding.h"

#include "Launcher/ServerSettingsPanel.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

namespace {

bool IsWhiteSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// A decimal integer with white space around it and an optional sign; nothing when the text is not
// one or does not fit in 64 bits.
std::optional<int64_t> ParseInteger(std::string_view text, bool allowMinus) {
    while (!text.empty() && IsWhiteSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsWhiteSpace(text.back()))
        text.remove_suffix(1);
    bool negative = false;
    // A minus that is not allowed stays in the text and fails the digit check below.
    if (!text.empty() && (text.front() == '+' || (allowMinus && text.front() == '-'))) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Also refuses a lone sign or a second one, such as "+-5".
    if (text.empty() || text.front() < '0' || text.front() > '9')
        return std::nullopt;
    uint64_t magnitude = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    // All the text must be used up, so "80a" fails, and the cap at INT64_MAX lets the value be
    // cast and negated without overflow.
    if (error != std::errc() || end != text.data() + text.size() || magnitude > uint64_t(INT64_MAX))
        return std::nullopt;
    return negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
}

} // namespace

ServerEntry* EntryRowBinding::Entry() const {
    auto& entries = owner->entries;
    if (owner->ChangesLocked() || !entries || index < 0 || static_cast<size_t>(index) >= entries->size())
        return nullptr;
    return (*entries)[static_cast<size_t>(index)].get();
}

void EntryRowBinding::OnSchemeChanged(const std::string& text) {
    if (auto* entry = Entry())
        entry->scheme = text;
}

void EntryRowBinding::OnHostChanged(const std::string& text) {
    if (auto* entry = Entry())
        entry->host = text;
}

void EntryRowBinding::OnPortChanged(const std::string& text) {
    auto* entry = Entry();
    if (!entry)
        return;
    // No lower bound is needed, as a minus is refused: "65535" is stored, "65536" is not.
    if (auto value = ParseInteger(text, false); value && *value <= UINT16_MAX)
        entry->port = static_cast<uint16_t>(*value);
}

void EntryRowBinding::OnPriorityChanged(const std::string& text) {
    auto* entry = Entry();
    if (!entry)
        return;
    if (auto value = ParseInteger(text, true); value && *value >= INT32_MIN && *value <= INT32_MAX)
        entry->priority = static_cast<int32_t>(*value);
}

void EntryRowBinding::OnPreferredChanged(bool value) {
    if (auto* entry = Entry())
        entry->isPreferred = value;
}

void EntryRowBinding::OnForcedChanged(bool value) {
    if (auto* entry = Entry())
        entry->isForced = value;
}

void EntryRowBinding::OnGameServerChanged(bool value) {
    if (auto* entry = Entry())
        entry->isGameServer = value;
}

void EntryRowBinding::OnDeleteClicked() {
    if (!Entry())
        return;
    // Erasing entry 1 of 4 moves entries 2 and 3 down, so the positions held by later rows are
    // stale until the rows are rebuilt.
    owner->entries->erase(owner->entries->begin() + index);
    owner->RebuildEntryRows();
}

void EntryRowBinding::OnUseClicked() {
    if (Entry())
        owner->SelectEntry(index);
}
