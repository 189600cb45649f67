#pragma once

#include <QByteArrayView>

#include <cstdint>

// A 128-bit fingerprint of some bytes and their length, kept in place of the bytes to tell
// later whether a file still holds them. Two different contents share one only by a chance of
// about 2^-128; it guards against accidents, not against someone who crafts a collision.
struct ContentDigest {
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    qsizetype size = 0;

    friend bool operator==(const ContentDigest &, const ContentDigest &) = default;
};

ContentDigest digestOf(QByteArrayView bytes);
