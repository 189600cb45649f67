#include "core/content_digest.h"

// XXH3 rather than QCryptographicHash: the task file is fingerprinted at every load and write,
// and Qt's fastest hash (BLAKE2b) takes about 16 times as long as copying the bytes, XXH3 no
// longer. Inlined, so the program loads no further library.
#define XXH_INLINE_ALL
#include <xxhash.h>

ContentDigest digestOf(QByteArrayView bytes)
{
    const XXH128_hash_t hash = XXH3_128bits(bytes.data(), static_cast<size_t>(bytes.size()));
    return {.low = hash.low64, .high = hash.high64, .size = bytes.size()};
}
