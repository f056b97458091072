// Makes the compressor's consistency check fail, as a fault of the
// compressor would, for the entries that `fails` picks; the real compressor
// is back when the scope ends, however the test ends.
#pragma once

#include <functional>
#include <utility>

#include "zip/src/entry_maker_internal.h"

namespace tovik::test {

class FailingCompressorCheck {
public:
    FailingCompressorCheck(const char* text, std::function<bool(const EntryMaker&)> fails) : real_(compress_entry) {
        compress_entry = [real = real_, text, fails = std::move(fails)](EntryMaker& maker, uint16_t& option_flags) {
            DeflateResult result = real(maker, option_flags);
            if (fails(maker)) result.error = text;
            return result;
        };
    }
    ~FailingCompressorCheck() { compress_entry = real_; }
    FailingCompressorCheck(const FailingCompressorCheck&) = delete;
    FailingCompressorCheck& operator=(const FailingCompressorCheck&) = delete;

private:
    const CompressEntry real_;
};

}  // namespace tovik::test
