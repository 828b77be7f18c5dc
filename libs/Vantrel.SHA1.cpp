/*
 * Computes SHA-1 over a caller-owned TSHA1Context. SHA1Update feeds bytes through SHABlocksUpdate,
 * which buffers partial 64-byte blocks and hands whole blocks to Compress. SHA1Final pads through
 * SHABlocksFinal, writes the digest and wipes the context. Compress calls whichever routine the
 * shared atomic pointer in Compressor holds: the SHA-instruction version when CPUID reports the
 * extensions on first use, the portable version otherwise, and SHA1UseHardware can switch it
 * later. The two framing helpers take the compression routine as a parameter, so they work with
 * any routine that keeps five chaining words.
 */
#include "Vantrel.SHA1.h"

#include <atomic>
#include <cstring>

#include "Vantrel.UTF8.Utils.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define VANTREL_SHA_X86 1
#endif

namespace Vantrel {
namespace {

using TCompress = void (*)(uint32_t* State, const uint8_t* Data, size_t Blocks);

// N must be 1 to 31, since a shift by 32 is undefined for uint32_t; the callers here pass 1, 5 and
// 30.
constexpr uint32_t Rol(uint32_t X, int N) { return (X << N) | (X >> (32 - N)); }

// Assembles the word big-endian whatever the host's byte order, so bytes 01 02 03 04 give
// 0x01020304.
uint32_t LoadBE32(const uint8_t* P) {
  return uint32_t(P[0]) << 24 | uint32_t(P[1]) << 16 | uint32_t(P[2]) << 8 | uint32_t(P[3]);
}

// FIPS 180-4 §6.1.2, with the 16-word rolling schedule.
void CompressPortable(uint32_t* State, const uint8_t* Data, size_t Blocks) {
  for (; Blocks > 0; --Blocks, Data += 64) {
    uint32_t W[16];
    for (int T = 0; T < 16; ++T) W[T] = LoadBE32(Data + 4 * T);
    uint32_t A = State[0], B = State[1], C = State[2], D = State[3], E = State[4];
    for (int T = 0; T < 80; ++T) {
      // From round 16 on, slot T & 15 still holds W[T-16], so it is overwritten in place; for T =
      // 20 the slots read are 1, 12, 6 and 4.
      if (T >= 16)
        W[T & 15] = Rol(W[(T - 3) & 15] ^ W[(T - 8) & 15] ^ W[(T - 14) & 15] ^ W[T & 15], 1);
      uint32_t F, K;
      if (T < 20) {
        F = (B & C) | (~B & D);
        K = 0x5A827999;
      } else if (T < 40) {
        F = B ^ C ^ D;
        K = 0x6ED9EBA1;
      } else if (T < 60) {
        F = (B & C) | (B & D) | (C & D);
        K = 0x8F1BBCDC;
      } else {
        F = B ^ C ^ D;
        K = 0xCA62C1D6;
      }
      uint32_t Tmp = Rol(A, 5) + F + E + K + W[T & 15];
      E = D;
      D = C;
      C = Rol(B, 30);
      B = A;
      A = Tmp;
    }
    // The block's result is added into State, which carries the chaining value to the next block
    // and the next call.
    State[0] += A;
    State[1] += B;
    State[2] += C;
    State[3] += D;
    State[4] += E;
  }
}

#ifdef VANTREL_SHA_X86
#define VANTREL_SHA_TARGET __attribute__((target("sha,sse4.1,ssse3")))

// Four rounds; the round function is an immediate of the instruction.
VANTREL_SHA_TARGET inline __m128i Rounds4(__m128i ABCD, __m128i E, int Group) {
  // The intrinsic needs its round-function selector as a compile-time constant, so each of the
  // four values gets its own call.
  switch (Group) {
    case 0: return _mm_sha1rnds4_epu32(ABCD, E, 0);
    case 1: return _mm_sha1rnds4_epu32(ABCD, E, 1);
    case 2: return _mm_sha1rnds4_epu32(ABCD, E, 2);
    default: return _mm_sha1rnds4_epu32(ABCD, E, 3);
  }
}

// The SHA extensions: twenty groups of four rounds; W holds four message
// quads and is refilled as it is consumed (W[g+4] from W[g..g+3]).
VANTREL_SHA_TARGET void CompressHardware(uint32_t* State, const uint8_t* Data, size_t Blocks) {
  const __m128i ByteSwap = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
  // The shuffle reorders the four words into the lane order the SHA instructions use; the same
  // shuffle before the final store undoes it.
  __m128i ABCD = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(State)), 0x1B);
  // E is kept in the top lane only, with the other lanes zero, which is where the SHA instructions
  // take it.
  __m128i E0 = _mm_set_epi32(int(State[4]), 0, 0, 0);
  for (; Blocks > 0; --Blocks, Data += 64) {
    // Saved for the feed-forward addition once the block's 80 rounds are done.
    const __m128i SavedABCD = ABCD, SavedE = E0;
    __m128i W[4];
#pragma GCC unroll 4
    for (int I = 0; I < 4; ++I)
      W[I] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(Data + 16 * I)), ByteSwap);
    __m128i Previous = ABCD;
#pragma GCC unroll 20
    for (int G = 0; G < 20; ++G) {
      const __m128i Msg = W[G & 3];
      // Group 0 adds E to the first message quad directly; each later group derives its E with
      // sha1nexte from the ABCD that stood before the previous group.
      const __m128i E = G == 0 ? _mm_add_epi32(E0, Msg) : _mm_sha1nexte_epu32(Previous, Msg);
      Previous = ABCD;
      // G / 5 gives groups 0-4, 5-9, 10-14 and 15-19 the four round functions, 20 rounds each as
      // in the portable loop.
      ABCD = Rounds4(ABCD, E, G / 5);
      // The quad just consumed is rebuilt for group G+4 from the four current quads; the last four
      // groups consume quads already built, so no refill is made once G+4 reaches 20.
      if (G + 4 < 20)
        W[G & 3] = _mm_sha1msg2_epu32(
            _mm_xor_si128(_mm_sha1msg1_epu32(W[G & 3], W[(G + 1) & 3]), W[(G + 2) & 3]), W[(G + 3) & 3]);
    }
    // Gives the next block's E from the ABCD before the last group, with the saved E added as the
    // feed-forward.
    E0 = _mm_sha1nexte_epu32(Previous, SavedE);
    ABCD = _mm_add_epi32(ABCD, SavedABCD);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(State), _mm_shuffle_epi32(ABCD, 0x1B));
  State[4] = uint32_t(_mm_extract_epi32(E0, 3));
}

bool CpuHasShaExtensions() {
  unsigned A, B, C, D;
  // __get_cpuid fails when the leaf is not supported, and then only the portable routine is used.
  if (!__get_cpuid(1, &A, &B, &C, &D)) return false;
  const bool Sse41 = C & (1u << 19), Ssse3 = C & (1u << 9);
  if (!__get_cpuid_count(7, 0, &A, &B, &C, &D)) return false;
  return Sse41 && Ssse3 && (B & (1u << 29));
}
#else
bool CpuHasShaExtensions() { return false; }
#endif

bool HardwareAvailable() {
  // The function-local static queries CPUID once, on the first call, with thread-safe
  // initialisation.
  static const bool Has = CpuHasShaExtensions();
  return Has;
}

std::atomic<TCompress>& Compressor() {
  static std::atomic<TCompress> Chosen{
#ifdef VANTREL_SHA_X86
      HardwareAvailable() ? CompressHardware : CompressPortable
#else
      CompressPortable
#endif
  };
  return Chosen;
}

void Compress(uint32_t* State, const uint8_t* Data, size_t Blocks) {
  // A relaxed load is enough because only the pointer is needed; both routines keep A to E in the
  // same five State words, so a switch between calls leaves a hash in progress valid.
  Compressor().load(std::memory_order_relaxed)(State, Data, Blocks);
}

}  // namespace

namespace detail {
// Compresses the 64 bytes in Buffer once; SHA1UpdateByte calls this when a byte completes a block.
void SHA1Compress(TSHA1Context& Context) { Compress(Context.State, Context.Buffer, 1); }

bool SHA1HardwareAvailable() { return HardwareAvailable(); }

bool SHA1UseHardware(bool Enable) {
#ifdef VANTREL_SHA_X86
  // Enabling is refused, with no change, when CPUID reported no SHA extensions.
  if (Enable && !HardwareAvailable()) return false;
  Compressor().store(Enable ? CompressHardware : CompressPortable);
  return true;
#else
  if (Enable) return false;
  Compressor().store(CompressPortable);
  return true;
#endif
}

void SHABlocksUpdate(TSHABlocks Compress, uint32_t* State, uint8_t (&Buffer)[64], uint64_t& Count,
                     const void* Data, size_t Size) {
  auto* P = static_cast<const uint8_t*>(Data);
  // Bytes already buffered. Count is raised before any compression, so it holds the running total
  // however the data splits.
  size_t Waiting = size_t(Count & 63);
  Count += Size;
  if (Waiting > 0) {
    // With 60 bytes waiting and Size 10, Take is 4: the block fills and is compressed, and 6 bytes
    // go on below.
    const size_t Take = Size < 64 - Waiting ? Size : 64 - Waiting;
    std::memcpy(Buffer + Waiting, P, Take);
    P += Take;
    Size -= Take;
    // The block is still short, so the bytes stay buffered for the next call.
    if (Waiting + Take < 64) return;
    Compress(State, Buffer, 1);
  }
  if (Size >= 64) {
    // Whole blocks are compressed straight from the caller's data; Size 150 compresses 2 blocks
    // and leaves 22 bytes to buffer.
    Compress(State, P, Size / 64);
    P += Size & ~size_t(63);
    Size &= 63;
  }
  if (Size > 0) std::memcpy(Buffer, P, Size);
}

void SHABlocksFinal(TSHABlocks Compress, uint32_t* State, uint8_t (&Buffer)[64], uint64_t Count,
                    uint8_t* Digest, size_t Words) {
  // The bit count is taken modulo 2^64, as the multiplication wraps.
  const uint64_t Bits = Count * 8;
  size_t Waiting = size_t(Count & 63);
  Buffer[Waiting++] = 0x80;
  // Past 56 used bytes the 8-byte length no longer fits. For Count 60, Waiting becomes 61, so this
  // block is zero-filled and compressed, and the length goes in a further block of zeros.
  if (Waiting > 56) {
    std::memset(Buffer + Waiting, 0, 64 - Waiting);
    Compress(State, Buffer, 1);
    Waiting = 0;
  }
  std::memset(Buffer + Waiting, 0, 56 - Waiting);
  // The bit count is stored big-endian in the block's last 8 bytes.
  for (int I = 0; I < 8; ++I) Buffer[56 + I] = uint8_t(Bits >> (56 - 8 * I));
  Compress(State, Buffer, 1);
  // Each chaining word is written big-endian; Words is 5 for SHA-1, giving 20 bytes.
  for (size_t I = 0; I < Words; ++I)
    for (size_t J = 0; J < 4; ++J) Digest[4 * I + J] = uint8_t(State[I] >> (24 - 8 * J));
}
}  // namespace detail

void SHA1Init(TSHA1Context& Context) {
  // Zeroes Count and Buffer before loading the FIPS 180-4 initial hash value.
  Context = TSHA1Context{};
  Context.State[0] = 0x67452301;
  Context.State[1] = 0xEFCDAB89;
  Context.State[2] = 0x98BADCFE;
  Context.State[3] = 0x10325476;
  Context.State[4] = 0xC3D2E1F0;
}

void SHA1Update(TSHA1Context& Context, const void* Data, size_t Size) {
  detail::SHABlocksUpdate(Compress, Context.State, Context.Buffer, Context.Count, Data, Size);
}

void SHA1Final(TSHA1Context& Context, uint8_t (&Digest)[SHA1DigestSize]) {
  detail::SHABlocksFinal(Compress, Context.State, Context.Buffer, Context.Count, Digest, 5);
  // The context is wiped, so it needs SHA1Init again before it hashes another message.
  Context = TSHA1Context{};
}

std::string SHA1Final(TSHA1Context& Context) {
  uint8_t Digest[SHA1DigestSize];
  SHA1Final(Context, Digest);
  return std::string(reinterpret_cast<const char*>(Digest), sizeof Digest);
}

std::string SHA1HexFinal(TSHA1Context& Context) {
  uint8_t Digest[SHA1DigestSize];
  SHA1Final(Context, Digest);
  constexpr char Hex[] = "0123456789abcdef";
  std::string Text;
  // Two digits per byte, high nibble first, giving 40 characters.
  for (const uint8_t B : Digest) Text += {Hex[B >> 4], Hex[B & 15]};
  return Text;
}

std::string SHA1Base64Buffer(const void* Data, size_t Size) {
  TSHA1Context Context;
  SHA1Init(Context);
  SHA1Update(Context, Data, Size);
  uint8_t Digest[SHA1DigestSize];
  SHA1Final(Context, Digest);
  // The 20 raw digest bytes are encoded, not their hex text.
  return Base64EncodeBuffer(Digest, sizeof Digest);
}

std::string SHA1Base64(std::string_view S) { return SHA1Base64Buffer(S.data(), S.size()); }

}  // namespace Vantrel
