// The names of the entries an archive holds, in order, held compactly: a
// backup of many small files keeps them all until its archive is checked.
// From the writer, each with the external attributes it gave the entry: a
// reader restores a file's type and mode from them, so the check compares
// them too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovik {

// The prefix that the names share (the backed-up folder) is kept once, the
// rest of each name back to back.
class EntryNames {
public:
    EntryNames() = default;
    explicit EntryNames(std::string prefix) : prefix_(std::move(prefix)) {}
    EntryNames(std::initializer_list<std::string> names) {
        for (const std::string& name : names) push_back(name);
    }
    EntryNames(const std::vector<std::string>& names) {
        for (const std::string& name : names) push_back(name);
    }

    // Room for `count` names of `chars` characters in all, the prefix
    // included: growing by doubling would hold two copies for a moment.
    void reserve(std::size_t count, std::size_t chars, bool with_attributes = false) {
        ends_.reserve(count);
        if (with_attributes) attributes_.reserve(count);
        tails_.reserve(chars > count * prefix_.size() ? chars - count * prefix_.size() : chars);
    }
    void push_back(std::string_view name);
    // Names are given either all with their attributes or all without.
    void push_back(std::string_view name, uint32_t external_attributes) {
        push_back(name);
        attributes_.push_back(external_attributes);
    }
    std::size_t size() const { return ends_.size(); }
    bool empty() const { return ends_.empty(); }
    std::string operator[](std::size_t index) const;
    // Empty when the names were given without them.
    std::optional<uint32_t> external_attributes(std::size_t index) const {
        return index < attributes_.size() ? std::optional(attributes_[index]) : std::nullopt;
    }

private:
    // A name that does not begin with the prefix is kept whole, marked so.
    static constexpr uint64_t kWhole = uint64_t{1} << 63;
    std::string prefix_;
    std::string tails_;
    std::vector<uint64_t> ends_;  // where each name's tail ends in tails_, with kWhole
    std::vector<uint32_t> attributes_;
};

}  // namespace tovik
