// The crypto layer of the own TLS engine: the one place of the engine that
// calls libcrypto. Every call's result is checked; failures come back as
// NTSTATUS-style codes (CheckStatus turns them into a fatal decrypt_error
// alert) and the error queue is drained so that no stale error leaks into
// the next call. Owners of libcrypto objects are unique_ptr with deleters.
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>

#include "Vantrel.ByteReader.h"
#include "Vantrel.TinyTLS12.h"

namespace Vantrel {

namespace {

// A stateless deleter that calls a libcrypto free function, so each unique_ptr alias stays the
// size of a raw pointer.
template <auto Free>
struct TDeleter {
  template <typename T>
  void operator()(T* P) const {
    Free(P);
  }
};
using TPKeyPtr = std::unique_ptr<EVP_PKEY, TDeleter<EVP_PKEY_free>>;
using TPKeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, TDeleter<EVP_PKEY_CTX_free>>;
using TMDCtxPtr = std::unique_ptr<EVP_MD_CTX, TDeleter<EVP_MD_CTX_free>>;
using TX509Ptr = std::unique_ptr<X509, TDeleter<X509_free>>;

// The status of a failed call, with the error queue emptied.
uint32_t Failed(uint32_t Status = STATUS_INVALID_PARAMETER) {
  // The error queue is cleared so that a later call's error check does not pick up this failure.
  ERR_clear_error();
  return Status;
}

const unsigned char* Bytes(std::string_view S) { return reinterpret_cast<const unsigned char*>(S.data()); }
unsigned char* Bytes(std::string& S) { return reinterpret_cast<unsigned char*>(S.data()); }

// Algorithms fetched once for the process: an implicit fetch on every use
// costs more than the hashing of a handshake.
const EVP_MD* FetchedDigest(const char* Name) {
  // As a function-local static, the cache is built once on the first call, and C++ makes that
  // initialisation thread-safe. A fetch that fails leaves a null member, which callers check as a
  // null digest; an unknown name also gives null.
  struct TCache {
    EVP_MD* Sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    EVP_MD* Sha224 = EVP_MD_fetch(nullptr, "SHA224", nullptr);
    EVP_MD* Sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    EVP_MD* Sha384 = EVP_MD_fetch(nullptr, "SHA384", nullptr);
    EVP_MD* Sha512 = EVP_MD_fetch(nullptr, "SHA512", nullptr);
  };
  static const TCache Cache;
  std::string_view N = Name;
  return N == "SHA1" ? Cache.Sha1 : N == "SHA224" ? Cache.Sha224 : N == "SHA256" ? Cache.Sha256
       : N == "SHA384" ? Cache.Sha384 : N == "SHA512" ? Cache.Sha512 : nullptr;
}

EVP_MAC* FetchedHMAC() {
  static EVP_MAC* Mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  return Mac;
}

const EVP_CIPHER* FetchedCipher(size_t KeySize, bool GCM) {
  // The index is 0 or 1 for GCM and 2 or 3 for CBC, plus 1 unless KeySize is 16. Example: KeySize
  // 32 without GCM gives index 3, AES-256-CBC.
  static EVP_CIPHER* Ciphers[4] = {
      EVP_CIPHER_fetch(nullptr, "AES-128-GCM", nullptr), EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr),
      EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr), EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr)};
  return Ciphers[(GCM ? 0 : 2) + (KeySize == 16 ? 0 : 1)];
}

// Hash bytes are the TLS 1.2 HashAlgorithm values: 2 SHA-1, 4 SHA-256, 5 SHA-384, 6 SHA-512. Any
// other value gives null, which callers report as not supported.
const EVP_MD* DigestOfHashByte(uint8_t Hash) {
  switch (Hash) {
    case 2: return FetchedDigest("SHA1");
    case 4: return FetchedDigest("SHA256");
    case 5: return FetchedDigest("SHA384");
    case 6: return FetchedDigest("SHA512");
    default: return nullptr;
  }
}

}  // namespace

// ---- Results ----

void CheckStatus(uint32_t Status) {
  // Alert level 2 is fatal, so any failed crypto step ends the connection with the status text.
  if (Status != STATUS_SUCCESS) throw TLSAlert(2, 51, NTStatusText(Status));
}

// ---- Public keys ----

struct TEVPKey {
  TPKeyPtr Key;
};

// Trailing bytes after the certificate are refused: the parse must end exactly at the end of DER.
// The key is held through a shared_ptr, so copies of TPublicKey share one EVP_PKEY.
uint32_t TPublicKey::FromCertificate(std::string_view DER, TPublicKey& Key) {
  const unsigned char* P = Bytes(DER);
  TX509Ptr Cert(d2i_X509(nullptr, &P, long(DER.size())));
  if (!Cert || P != Bytes(DER) + DER.size()) return Failed();
  TPKeyPtr PKey(X509_get_pubkey(Cert.get()));
  if (!PKey) return Failed(STATUS_NOT_SUPPORTED);
  Key.FKey = std::make_shared<TEVPKey>(TEVPKey{std::move(PKey)});
  return STATUS_SUCCESS;
}

// For RSA this is the modulus length in bytes, and it is 0 when no key is loaded.
size_t TPublicKey::Size() const { return FKey ? size_t(EVP_PKEY_get_size(FKey->Key.get())) : 0; }

uint32_t TPublicKey::Verify(uint16_t Scheme, std::string_view Data, std::string_view Signature) const {
  if (!FKey) return STATUS_INVALID_HANDLE;
  // The scheme's high byte names the hash and its low byte the signature (1 RSA, 3 ECDSA).
  // Example: 0x0401 is SHA-256 with RSA, 0x0503 is SHA-384 with ECDSA. The key's type must match
  // the signature byte.
  const EVP_MD* Md = DigestOfHashByte(uint8_t(Scheme >> 8));
  int Wanted = (Scheme & 0xFF) == 1 ? EVP_PKEY_RSA : (Scheme & 0xFF) == 3 ? EVP_PKEY_EC : -1;
  if (!Md || EVP_PKEY_get_base_id(FKey->Key.get()) != Wanted) return STATUS_NOT_SUPPORTED;
  TMDCtxPtr Ctx(EVP_MD_CTX_new());
  // PCtx belongs to Ctx and is freed with it, so it gets no owner of its own.
  EVP_PKEY_CTX* PCtx = nullptr;
  if (!Ctx || EVP_DigestVerifyInit(Ctx.get(), &PCtx, Md, nullptr, FKey->Key.get()) != 1) return Failed();
  // PKCS#1 v1.5 padding is set explicitly for RSA, as TLS 1.2 signatures use it.
  if (Wanted == EVP_PKEY_RSA && EVP_PKEY_CTX_set_rsa_padding(PCtx, RSA_PKCS1_PADDING) != 1) return Failed();
  int Rc = EVP_DigestVerify(Ctx.get(), Bytes(Signature), Signature.size(), Bytes(Data), Data.size());
  return Rc == 1 ? STATUS_SUCCESS : Failed(STATUS_INVALID_SIGNATURE);
}

uint32_t TPublicKey::EncryptPKCS1(std::string_view In, std::string& Out) const {
  if (!FKey) return STATUS_INVALID_HANDLE;
  if (EVP_PKEY_get_base_id(FKey->Key.get()) != EVP_PKEY_RSA) return STATUS_NOT_SUPPORTED;
  TPKeyCtxPtr Ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, FKey->Key.get(), nullptr));
  if (!Ctx || EVP_PKEY_encrypt_init(Ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(Ctx.get(), RSA_PKCS1_PADDING) != 1)
    return Failed();
  size_t Len = Size();
  // Out is sized to the modulus first, then trimmed to the length libcrypto reports.
  Out.assign(Len, '\0');
  if (EVP_PKEY_encrypt(Ctx.get(), Bytes(Out), &Len, Bytes(In), In.size()) != 1) return Failed();
  Out.resize(Len);
  return STATUS_SUCCESS;
}

// ---- Hashes ----

struct TEVPHashState {
  const EVP_MD* Md = nullptr;
  TMDCtxPtr Ctx;
};

TCustomHashAlgorithm::TCustomHashAlgorithm(const char* Name, int HashID, size_t HashSize, size_t BlockSize)
    : FState(std::make_unique<TEVPHashState>()), FHashID(HashID), FHashSize(HashSize), FBlockSize(BlockSize) {
  FState->Md = FetchedDigest(Name);
  FState->Ctx.reset(EVP_MD_CTX_new());
  // Construction initialises the digest, so Update can be called at once. A failure here throws a
  // plain runtime_error, not a TLS alert.
  if (!FState->Md || !FState->Ctx || EVP_DigestInit_ex(FState->Ctx.get(), FState->Md, nullptr) != 1) {
    ERR_clear_error();
    throw std::runtime_error("Internal error");
  }
}

TCustomHashAlgorithm::~TCustomHashAlgorithm() = default;

void TCustomHashAlgorithm::Update(const void* Data, size_t Size) {
  CheckStatus(EVP_DigestUpdate(FState->Ctx.get(), Data, Size) == 1 ? 0 : Failed());
}

std::string TCustomHashAlgorithm::Digest() {
  std::string Out(FHashSize, '\0');
  unsigned Len = 0;
  // After finalising, the context is reinitialised, so the same object starts a new running hash
  // without further calls.
  bool Ok = EVP_DigestFinal_ex(FState->Ctx.get(), Bytes(Out), &Len) == 1 &&
            EVP_DigestInit_ex(FState->Ctx.get(), FState->Md, nullptr) == 1;
  CheckStatus(Ok ? 0 : Failed());
  return Out;
}

std::string TCustomHashAlgorithm::Hash(const void* Data, size_t Size) const {
  std::string Out(FHashSize, '\0');
  unsigned Len = 0;
  // One-shot hashing with its own context: the running state of Update and Digest is not touched.
  CheckStatus(EVP_Digest(Data, Size, Bytes(Out), &Len, FState->Md, nullptr) == 1 ? 0 : Failed());
  return Out;
}

namespace {

// An HMAC key set once; each MAC restarts from it (RFC 2104).
class THMACContext {
 public:
  // The digest and key are set once here; Mac later reinitialises with a null key, which restarts
  // from the stored key.
  THMACContext(const EVP_MD* Md, std::string_view Key) : FCtx(EVP_MAC_CTX_new(FetchedHMAC())) {
    OSSL_PARAM Params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(EVP_MD_get0_name(Md)), 0),
        OSSL_PARAM_construct_end()};
    bool Ok = FCtx && EVP_MAC_init(FCtx.get(), Bytes(Key), Key.size(), Params) == 1;
    CheckStatus(Ok ? 0 : Failed());
    FSize = size_t(EVP_MD_get_size(Md));
  }
  // HMAC of A + B into Out (FSize bytes).
  void Mac(std::string_view A, std::string_view B, std::string& Out) {
    Out.resize(FSize);
    size_t Len = 0;
    // Re-init with null key and parameters resets the state while keeping the key, so one context
    // serves many MACs.
    bool Ok = EVP_MAC_init(FCtx.get(), nullptr, 0, nullptr) == 1 &&
              EVP_MAC_update(FCtx.get(), Bytes(A), A.size()) == 1 &&
              EVP_MAC_update(FCtx.get(), Bytes(B), B.size()) == 1 &&
              EVP_MAC_final(FCtx.get(), Bytes(Out), &Len, Out.size()) == 1;
    CheckStatus(Ok && Len == FSize ? 0 : Failed());
  }

 private:
  std::unique_ptr<EVP_MAC_CTX, TDeleter<EVP_MAC_CTX_free>> FCtx;
  size_t FSize = 0;
};

}  // namespace

std::string TCustomHashAlgorithm::HMAC(std::string_view Data, std::string_view Key) const {
  std::string Out;
  // The second MAC input is empty, so this is HMAC(Key, Data).
  THMACContext(FState->Md, Key).Mac(Data, {}, Out);
  return Out;
}

void TCustomHashAlgorithm::PRF(std::string_view Seed, std::string_view Secret, std::string& Data, size_t Len) const {
  // RFC 5246 §5: A(0) = seed, A(i) = HMAC(secret, A(i-1)); output HMAC(secret, A(i) + seed).
  WipeBytes(Data);
  // Each round appends at most one hash block, so Len + FHashSize bounds the capacity. Example
  // with SHA-256: Len 48 takes two rounds, appending 32 bytes and then min(32, 16) = 16.
  Data.reserve(Len + FHashSize);
  THMACContext Ctx(FState->Md, Secret);
  std::string A(Seed), Next, Block;
  while (Data.size() < Len) {
    Ctx.Mac(A, {}, Next);
    A.swap(Next);
    Ctx.Mac(A, Seed, Block);
    Data.append(Block, 0, std::min(Block.size(), Len - Data.size()));
  }
  // The chaining values and blocks are secret-derived and are wiped before they are released.
  WipeBytes(A);
  WipeBytes(Next);
  WipeBytes(Block);
}

// HashID 2 is the TLS hash byte of SHA-1; 20-byte digest, 64-byte block.
TSHA1Hash::TSHA1Hash() : TCustomHashAlgorithm("SHA1", 2, 20, 64) {}

namespace {
const char* SHA2Name(int BitCount) {
  switch (BitCount) {
    case 224: return "SHA224";
    case 256: return "SHA256";
    case 384: return "SHA384";
    case 512: return "SHA512";
    default: throw std::runtime_error("Unsupported BitCount");
  }
}
}  // namespace

// SHA2Name runs first, while the base arguments are evaluated, and throws for any other bit count.
// IDs 3 to 6 follow the TLS hash bytes; the block is 64 bytes up to SHA-256 and 128 above.
TSHA2Hash::TSHA2Hash(int BitCount)
    : TCustomHashAlgorithm(SHA2Name(BitCount), BitCount == 224 ? 3 : BitCount == 256 ? 4 : BitCount == 384 ? 5 : 6,
                           size_t(BitCount / 8), BitCount <= 256 ? 64 : 128) {}

// ---- Key exchanges ----

TRSAClientKeyExchange::TRSAClientKeyExchange(const TPublicKey& Key) {
  // A 48-byte premaster secret: the version 3,3 followed by 46 random bytes.
  FPreMasterSecret.assign(48, '\0');
  FPreMasterSecret[0] = 3;  // the offered version, RFC 5246 §7.4.7.1
  FPreMasterSecret[1] = 3;
  GenRandomBytes(FPreMasterSecret.data() + 2, 46);
  std::string Encrypted;
  CheckStatus(Key.EncryptPKCS1(FPreMasterSecret, Encrypted));
  TByteWriter W;
  // The encrypted secret goes out with a two-byte length prefix, the TLS 1.2 form of
  // EncryptedPreMasterSecret.
  W.PutU16(uint16_t(Encrypted.size()));
  W.PutBytes(Encrypted);
  FClientKey = W.Take();
}

size_t CurvePointSize(TCurveName Curve) {
  switch (Curve) {
    // 65 and 97 are the uncompressed point sizes, one 0x04 byte plus two coordinates of 32 or 48
    // bytes; an X25519 key is a 32-byte string.
    case TCurveName::secp256r1: return 65;
    case TCurveName::secp384r1: return 97;
    case TCurveName::x25519: return 32;
    default: return 0;
  }
}

TECDHE_RSAKeyExchange::TECDHE_RSAKeyExchange(TCurveName ACurveName, std::string_view Key) {
  size_t PointSize = CurvePointSize(ACurveName);
  if (!PointSize) RaiseHandshakeFailure("Unsupported Curve");
  if (Key.size() != PointSize) RaiseHandshakeFailure("ServerKey Size");
  bool X25519 = ACurveName == TCurveName::x25519;
  // Only uncompressed points (first byte 4) are accepted for the NIST curves.
  if (!X25519 && uint8_t(Key[0]) != 4) RaiseHandshakeFailure("ServerKey compression");
  // Used only on the NIST path; X25519 does not read Group.
  const char* Group = ACurveName == TCurveName::secp256r1 ? "P-256" : "P-384";

  // A fresh ephemeral key pair is generated for each exchange.
  TPKeyPtr Own(X25519 ? EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519")
                      : EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", Group));
  CheckStatus(Own ? 0 : Failed());

  TPKeyPtr Peer;
  if (X25519) {
    Peer.reset(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, Bytes(Key), Key.size()));
  } else {
    TPKeyCtxPtr Ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    OSSL_PARAM Params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char*>(Group), 0),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, const_cast<char*>(Key.data()), Key.size()),
        OSSL_PARAM_construct_end()};
    EVP_PKEY* Raw = nullptr;
    if (Ctx && EVP_PKEY_fromdata_init(Ctx.get()) == 1 &&
        EVP_PKEY_fromdata(Ctx.get(), &Raw, EVP_PKEY_PUBLIC_KEY, Params) == 1)
      Peer.reset(Raw);
  }
  CheckStatus(Peer ? 0 : Failed());

  // RFC 8422 §5.10: the X coordinate, big-endian; RFC 7748 §6.1: the X25519 output as is.
  TPKeyCtxPtr Derive(EVP_PKEY_CTX_new_from_pkey(nullptr, Own.get(), nullptr));
  size_t Len = 0;
  // The final argument 1 asks libcrypto to validate the peer key. The first derive with a null
  // buffer only reports the secret length.
  bool Ok = Derive && EVP_PKEY_derive_init(Derive.get()) == 1 &&
            EVP_PKEY_derive_set_peer_ex(Derive.get(), Peer.get(), 1) == 1 &&
            EVP_PKEY_derive(Derive.get(), nullptr, &Len) == 1;
  CheckStatus(Ok ? 0 : Failed());
  FPreMasterSecret.assign(Len, '\0');
  // On failure the secret buffer is wiped before the alert is thrown.
  if (EVP_PKEY_derive(Derive.get(), Bytes(FPreMasterSecret), &Len) != 1) {
    WipeBytes(FPreMasterSecret);
    CheckStatus(Failed());
  }
  FPreMasterSecret.resize(Len);

  // The encoded public key is the uncompressed point for EC and the raw key for X25519; its length
  // must equal the size checked above.
  FPublicPoint.assign(PointSize, '\0');
  size_t Got = 0;
  Ok = EVP_PKEY_get_octet_string_param(Own.get(), OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, Bytes(FPublicPoint),
                                       FPublicPoint.size(), &Got) == 1;
  CheckStatus(Ok && Got == PointSize ? 0 : Failed());
}

std::string TECDHE_RSAKeyExchange::ClientKey() const {
  TByteWriter W;  // RFC 8422 §5.7: a one-byte length and the point
  // The point is sent after a one-byte length.
  W.PutU8(uint8_t(FPublicPoint.size()));
  W.PutBytes(FPublicPoint);
  return W.Take();
}

// ---- Record ciphers ----

struct TEVPCipherState {
  // Encryption and decryption have separate contexts, so both directions keep their own state.
  // MacEnc and MacDec are created only by the CBC cipher.
  std::unique_ptr<EVP_CIPHER_CTX, TDeleter<EVP_CIPHER_CTX_free>> Enc{EVP_CIPHER_CTX_new()};
  std::unique_ptr<EVP_CIPHER_CTX, TDeleter<EVP_CIPHER_CTX_free>> Dec{EVP_CIPHER_CTX_new()};
  std::unique_ptr<EVP_MAC_CTX, TDeleter<EVP_MAC_CTX_free>> MacEnc, MacDec;
};

TCustomAESCipher::TCustomAESCipher(size_t AKeySize, size_t AMacSize, size_t AIVSize, bool AServerSide)
    : KeySize(AKeySize), MacSize(AMacSize), IVSize(AIVSize), ServerSide(AServerSide),
      FState(std::make_unique<TEVPCipherState>()) {
  // A context that could not be allocated ends construction with an alert.
  CheckStatus(FState->Enc && FState->Dec ? 0 : Failed(STATUS_INVALID_HANDLE));
  // Reserving the largest fragment lets later resizes of FPlain stay within the existing buffer.
  FPlain.reserve(MaxRecordFragment);
}

TCustomAESCipher::~TCustomAESCipher() {
  // The key block and the last plaintext are wiped when the cipher is destroyed.
  WipeBytes(KeyBlock);
  WipeBytes(FPlain);
}

void TCustomAESCipher::SetMasterSecret(const TRandom& ClientRandom, const TRandom& ServerRandom,
                                       std::string_view MasterSecret, const IHashAlgorithm& Hash) {
  // RFC 5246 §6.3: the key block from server random + client random.
  Hash.PRF("key expansion", ServerRandom, ClientRandom, MasterSecret, KeyBlock, 2 * (MacSize + KeySize + IVSize));
  std::string_view Block = KeyBlock;
  // Each Take consumes the next N bytes. The slices come in the RFC 5246 order: client MAC, server
  // MAC, client key, server key, client IV, server IV.
  auto Take = [&Block](size_t N) {
    std::string_view Part = Block.substr(0, N);
    Block.remove_prefix(N);
    return Part;
  };
  std::string_view ClientMac = Take(MacSize), ServerMac = Take(MacSize);
  std::string_view ClientKey = Take(KeySize), ServerKey = Take(KeySize);
  std::string_view ClientIV = Take(IVSize), ServerIV = Take(IVSize);
  // A server encrypts with the server-side material and decrypts with the client's; a client does
  // the opposite.
  EncrHash = ServerSide ? ServerMac : ClientMac;
  DecrHash = ServerSide ? ClientMac : ServerMac;
  EncrKey = ServerSide ? ServerKey : ClientKey;
  DecrKey = ServerSide ? ClientKey : ServerKey;
  LocalIV = ServerSide ? ServerIV : ClientIV;
  RemoteIV = ServerSide ? ClientIV : ServerIV;
  // Sequence numbers restart at zero with new keys, and KeysReady runs last, once every key field
  // is set.
  EncryptSeqNum = DecryptSeqNum = 0;
  KeysReady();
}

namespace {

// seq_num + type + version + length: the MAC / AEAD header of RFC 5246 §6.2.3.
void PutPseudoHeader(unsigned char* P, uint64_t Seq, uint8_t Type, uint16_t Version, size_t Length) {
  // Thirteen bytes: the 8-byte big-endian sequence number, the type, two version bytes and a
  // two-byte length.
  for (int I = 7; I >= 0; --I) {
    P[I] = uint8_t(Seq);
    Seq >>= 8;
  }
  P[8] = Type;
  P[9] = uint8_t(Version >> 8);
  P[10] = uint8_t(Version);
  P[11] = uint8_t(Length >> 8);
  P[12] = uint8_t(Length);
}

unsigned char* AppendRecordHeader(std::string& Out, uint8_t Type, size_t FragmentSize) {
  size_t At = Out.size();
  // Out is grown by the 5-byte header plus the fragment, and the returned pointer leads to the
  // fragment area. It stays valid only until Out is resized again.
  Out.resize(At + 5 + FragmentSize);
  auto* P = reinterpret_cast<unsigned char*>(Out.data() + At);
  P[0] = Type;
  P[1] = 3;
  P[2] = 3;
  P[3] = uint8_t(FragmentSize >> 8);
  P[4] = uint8_t(FragmentSize);
  return P + 5;
}

const EVP_CIPHER* AESCipher(size_t KeySize, bool GCM) { return FetchedCipher(KeySize, GCM); }

size_t KeyBytes(int BitSize) {
  // 128 gives 16 key bytes and 256 gives 32; any other size throws.
  if (BitSize != 128 && BitSize != 256) throw std::runtime_error("Internal error");
  return size_t(BitSize / 8);
}

}  // namespace

// No MAC key, and a 4-byte implicit IV (the salt of the nonce).
TAESCipherGCM::TAESCipherGCM(int BitSize, bool AServerSide) : TCustomAESCipher(KeyBytes(BitSize), 0, 4, AServerSide) {}

void TAESCipherGCM::KeysReady() {
  const EVP_CIPHER* C = AESCipher(KeySize, true);
  // The keys are set without an IV; each record supplies its own nonce.
  bool Ok = EVP_EncryptInit_ex(FState->Enc.get(), C, nullptr, Bytes(EncrKey), nullptr) == 1 &&
            EVP_DecryptInit_ex(FState->Dec.get(), C, nullptr, Bytes(DecrKey), nullptr) == 1;
  CheckStatus(Ok ? 0 : Failed());
}

void TAESCipherGCM::Encrypt(uint8_t ContentType, std::string_view Plaintext, std::string& Out) {
  // RFC 5288 §3: nonce = 4-byte implicit IV + 8-byte explicit part sent in
  // clear; the explicit part is the record's sequence number, which never
  // repeats under a key and costs no random draw per record.
  unsigned char Aad[13];
  // The sequence number is taken and then advanced, and its 8 bytes become the explicit nonce
  // part.
  PutPseudoHeader(Aad, EncryptSeqNum++, ContentType, TLS_VERSION_1_2, Plaintext.size());
  unsigned char Nonce[12];
  std::memcpy(Nonce, LocalIV.data(), 4);
  std::memcpy(Nonce + 4, Aad, 8);
  // The fragment is the 8-byte explicit nonce, the ciphertext (as long as the plaintext) and the
  // 16-byte tag, 24 bytes more than the plaintext.
  unsigned char* P = AppendRecordHeader(Out, ContentType, Plaintext.size() + 24);
  std::memcpy(P, Nonce + 4, 8);
  EVP_CIPHER_CTX* Ctx = FState->Enc.get();
  int Len = 0;
  bool Ok = EVP_EncryptInit_ex(Ctx, nullptr, nullptr, nullptr, Nonce) == 1 &&
            EVP_EncryptUpdate(Ctx, nullptr, &Len, Aad, sizeof Aad) == 1 &&
            EVP_EncryptUpdate(Ctx, P + 8, &Len, Bytes(Plaintext), int(Plaintext.size())) == 1 &&
            EVP_EncryptFinal_ex(Ctx, P + 8 + Plaintext.size(), &Len) == 1 &&
            EVP_CIPHER_CTX_ctrl(Ctx, EVP_CTRL_AEAD_GET_TAG, 16, P + 8 + Plaintext.size()) == 1;
  CheckStatus(Ok ? 0 : Failed());
}

void TAESCipherGCM::Decrypt(TTLSRecord& Record, char* Into) {
  std::string_view F = Record.Fragment;
  if (F.size() < 24 || F.size() > MaxRecordFragment) RaiseHandshakeFailure("Fragment overflow");
  // P is the ciphertext length, which equals the plaintext length in GCM, so the additional data
  // matches what the sender authenticated.
  size_t P = F.size() - 24;
  if (P > 16384) RaiseOverflow("Record");  // RFC 5246 §6.2.1
  unsigned char Nonce[12];
  std::memcpy(Nonce, RemoteIV.data(), 4);
  std::memcpy(Nonce + 4, F.data(), 8);
  unsigned char Aad[13];
  // The sequence number advances before the tag is checked; a failure throws, so the count matters
  // only for records that pass.
  PutPseudoHeader(Aad, DecryptSeqNum++, Record.ContentType, Record.Version, P);
  unsigned char Tag[16];
  std::memcpy(Tag, F.data() + 8 + P, 16);
  // A caller's Into must hold P bytes. Without it, the plaintext goes to FPlain.
  if (!Into) {
    FPlain.resize(P);
    Into = FPlain.data();
  }
  unsigned char* Out = reinterpret_cast<unsigned char*>(Into);
  EVP_CIPHER_CTX* Ctx = FState->Dec.get();
  int Len = 0;
  bool Ok = EVP_DecryptInit_ex(Ctx, nullptr, nullptr, nullptr, Nonce) == 1 &&
            EVP_DecryptUpdate(Ctx, nullptr, &Len, Aad, sizeof Aad) == 1 &&
            EVP_DecryptUpdate(Ctx, Out, &Len, Bytes(F) + 8, int(P)) == 1 &&
            EVP_CIPHER_CTX_ctrl(Ctx, EVP_CTRL_AEAD_SET_TAG, 16, Tag) == 1;
  unsigned char Last[16];
  // The tag is checked only by the final call, so the decrypted bytes are not authenticated until
  // it succeeds.
  if (!Ok || EVP_DecryptFinal_ex(Ctx, Last, &Len) != 1) {
    SecureZeroMemory(Out, P);  // nothing unauthenticated is left behind
    CheckStatus(Ok ? Failed(STATUS_AUTH_TAG_MISMATCH) : Failed());
  }
  // The fragment now points at the plaintext in Into or in FPlain, valid until that buffer next
  // changes.
  Record.Fragment = std::string_view(Into, P);
}

// The MAC size is the hash size, and the IV size is one 16-byte AES block.
TAESCipherCBC::TAESCipherCBC(int BitSize, std::shared_ptr<IHashAlgorithm> HashAlgorithm, bool AServerSide)
    : TCustomAESCipher(KeyBytes(BitSize), HashAlgorithm->HashSize(), 16, AServerSide),
      HashAlgo(std::move(HashAlgorithm)) {}

void TAESCipherCBC::KeysReady() {
  const EVP_CIPHER* C = AESCipher(KeySize, false);
  TEVPCipherState& S = *FState;
  bool Ok = FetchedHMAC() != nullptr;
  if (Ok) {
    S.MacEnc.reset(EVP_MAC_CTX_new(FetchedHMAC()));
    S.MacDec.reset(EVP_MAC_CTX_new(FetchedHMAC()));
    // HMAC uses SHA-384 for hash ID 5 and SHA-256 otherwise.
    char* Digest = const_cast<char*>(HashAlgo->HashID() == 5 ? "SHA384" : "SHA256");
    OSSL_PARAM Params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, Digest, 0),
                           OSSL_PARAM_construct_end()};
    Ok = S.MacEnc && S.MacDec && EVP_MAC_init(S.MacEnc.get(), Bytes(EncrHash), EncrHash.size(), Params) == 1 &&
         EVP_MAC_init(S.MacDec.get(), Bytes(DecrHash), DecrHash.size(), Params) == 1;
  }
  Ok = Ok && EVP_EncryptInit_ex(S.Enc.get(), C, nullptr, Bytes(EncrKey), nullptr) == 1 &&
       EVP_DecryptInit_ex(S.Dec.get(), C, nullptr, Bytes(DecrKey), nullptr) == 1 &&
       EVP_CIPHER_CTX_set_padding(S.Enc.get(), 0) == 1 && EVP_CIPHER_CTX_set_padding(S.Dec.get(), 0) == 1;
  CheckStatus(Ok ? 0 : Failed());
}

namespace {

// HMAC (RFC 2104) of seq_num + header + data with a keyed context, re-used.
bool RecordMac(EVP_MAC_CTX* Ctx, uint64_t Seq, uint8_t Type, uint16_t Version, std::string_view Data,
               unsigned char* Out, size_t OutSize) {
  unsigned char Head[13];
  PutPseudoHeader(Head, Seq, Type, Version, Data.size());
  size_t Len = 0;
  return EVP_MAC_init(Ctx, nullptr, 0, nullptr) == 1 && EVP_MAC_update(Ctx, Head, sizeof Head) == 1 &&
         EVP_MAC_update(Ctx, Bytes(Data), Data.size()) == 1 && EVP_MAC_final(Ctx, Out, &Len, OutSize) == 1 &&
         Len == OutSize;
}

// All-ones when A < B, else zero; without a branch on the values.
unsigned LessMask(unsigned A, unsigned B) { return 0u - ((A - B) >> (sizeof(unsigned) * 8 - 1)); }

}  // namespace

void TAESCipherCBC::Encrypt(uint8_t ContentType, std::string_view Plaintext, std::string& Out) {
  size_t P = Plaintext.size();
  // Example: P 100 with MacSize 32 gives 132 % 16 = 4, so K is 12 bytes of value 11. When P +
  // MacSize is a multiple of 16, K is 16.
  size_t K = 16 - ((P + MacSize) % 16);  // 1 to 16 bytes of value K - 1
  // Room for a MAC of up to 64 bytes plus up to 16 padding bytes.
  unsigned char Tail[64 + 16];
  bool Ok = RecordMac(FState->MacEnc.get(), EncryptSeqNum++, ContentType, TLS_VERSION_1_2, Plaintext, Tail, MacSize);
  std::memset(Tail + MacSize, int(K - 1), K);
  unsigned char* Frag = AppendRecordHeader(Out, ContentType, 16 + P + MacSize + K);
  // A fresh random 16-byte IV starts each record, is sent in clear and is passed to the context as
  // the CBC IV.
  GenRandomBytes(Frag, 16);
  EVP_CIPHER_CTX* Ctx = FState->Enc.get();
  int Len1 = 0, Len2 = 0;
  // With padding off, no final call is made, and the output length check confirms every input byte
  // was encrypted.
  Ok = Ok && EVP_EncryptInit_ex(Ctx, nullptr, nullptr, nullptr, Frag) == 1 &&
       EVP_EncryptUpdate(Ctx, Frag + 16, &Len1, Bytes(Plaintext), int(P)) == 1 &&
       EVP_EncryptUpdate(Ctx, Frag + 16 + Len1, &Len2, Tail, int(MacSize + K)) == 1 &&
       size_t(Len1 + Len2) == P + MacSize + K;
  SecureZeroMemory(Tail, sizeof Tail);
  CheckStatus(Ok ? 0 : Failed());
}

// Into is not used: CBC plaintext always goes to FPlain.
void TAESCipherCBC::Decrypt(TTLSRecord& Record, char* /*Into*/) {
  std::string_view F = Record.Fragment;
  // IV + a whole number of blocks that can hold the MAC and a padding byte.
  size_t MinSize = 16 + ((MacSize + 1 + 15) / 16) * 16;
  if (F.size() < MinSize || F.size() > MaxRecordFragment || F.size() % 16 != 0)
    RaiseHandshakeFailure("Fragment overflow");
  size_t Len = F.size() - 16;
  FPlain.resize(Len);
  EVP_CIPHER_CTX* Ctx = FState->Dec.get();
  int Got = 0;
  bool Ok = EVP_DecryptInit_ex(Ctx, nullptr, nullptr, nullptr, Bytes(F)) == 1 &&
            EVP_DecryptUpdate(Ctx, Bytes(FPlain), &Got, Bytes(F) + 16, int(Len)) == 1 && size_t(Got) == Len;
  CheckStatus(Ok ? 0 : Failed());

  // Padding check in constant time over the largest possible padding
  // (RFC 5246 §6.2.3.2 note): a bad padding is taken as none so that the
  // MAC is computed either way.
  const auto* Plain = reinterpret_cast<const unsigned char*>(FPlain.data());
  // The last byte gives the padding length. It is flagged bad when padding, length byte and MAC
  // would not fit in Len.
  unsigned Pad = Plain[Len - 1];
  unsigned Bad = LessMask(unsigned(Len - MacSize - 1), Pad);  // Pad + 1 + MacSize > Len
  // Up to 256 trailing bytes are scanned whatever Pad is; only those within Pad of the end must
  // equal it. Example: Len 64, MacSize 32, Pad 3 requires three bytes of value 3 before the last,
  // and gives DataLen 64 - 32 - 1 - 3 = 28.
  size_t Scan = std::min<size_t>(256, Len);
  for (size_t I = 1; I < Scan; ++I) Bad |= ~LessMask(Pad, unsigned(I)) & (Plain[Len - 1 - I] ^ Pad);
  unsigned Good = 0u - unsigned(Bad == 0);
  size_t DataLen = Len - MacSize - 1 - (Pad & Good);
  unsigned char Mac[64];
  // The MAC is computed even when the padding is bad, so both cases take similar work; a failed
  // HMAC call is fatal.
  Ok = RecordMac(FState->MacDec.get(), DecryptSeqNum++, Record.ContentType, Record.Version,
                 std::string_view(FPlain.data(), DataLen), Mac, MacSize);
  CheckStatus(Ok ? 0 : Failed());
  bool MacGood = ConstantTimeEqual({reinterpret_cast<const char*>(Mac), MacSize},
                                   std::string_view(FPlain.data() + DataLen, MacSize));
  if (!Good) RaiseHandshakeFailure("CBC Padding");
  if (!MacGood) RaiseHandshakeFailure("HMAC");
  FPlain.resize(DataLen);
  // The length limit is checked only after both checks pass.
  if (DataLen > 16384) RaiseOverflow("Record");
  // The fragment points into FPlain and stays valid until the next Decrypt.
  Record.Fragment = FPlain;
}

}  // namespace Vantrel
