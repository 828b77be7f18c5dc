// The handshake of the own TLS 1.2 engine (RFC 5246 §7). The server's
// messages are checked against a table of the expected order for the shape
// the ServerHello chose (ECDHE or RSA key exchange, each with an optional
// CertificateRequest); one driver (ExpectStep) walks it. Handshake messages
// may be split across records and are reassembled, bounded by
// MaxHandshakeMessage.
#include <algorithm>
#include <ctime>

#include "Vantrel.ByteReader.h"
#include "Vantrel.DER.Parser.h"
#include "Vantrel.TinyTLS12.h"
#include "Vantrel.WinSSPI.h"

namespace Vantrel {

// ---- Errors ----

void RaiseOverflow(std::string_view Text) { throw TLSAlert(2, 22, std::string(Text) + " overflow"); }
// Like the two raisers beside it, this throws a TLSAlert at level 2 (fatal, as ProcessAlert names
// it) whose description comes from AlertName's table, here 50 decode_error, and suffixes the text,
// so "DistinguishedName" becomes "DistinguishedName decode error".
void RaiseDecodeError(std::string_view Text) { throw TLSAlert(2, 50, std::string(Text) + " decode error"); }
void RaiseHandshakeFailure(std::string_view Text) { throw TLSAlert(2, 40, std::string(Text) + " handshake failure"); }

namespace {

// Unlike the three raisers above, this throws a plain std::runtime_error that carries no alert
// level or description.
[[noreturn]] void Raise(const char* Text) { throw std::runtime_error(Text); }

// ---- Shapes ----

using S = THandshakeStep;
// The server flight for ECDHE suites in the order ExpectStep enforces. CertificateRequest is the
// only optional entry. SendClientFlight marks where the client sends its own messages, and
// ChangeCipherSpec must arrive before the server Finished.
constexpr THandshakeStep EcdheSteps[] = {
    {S::Receive, htServerHello, false},        {S::Receive, htCertificate, false},
    {S::Receive, htServerKeyExchange, false},  {S::Receive, htCertificateRequest, true},
    {S::Receive, htServerHelloDone, false},    {S::SendClientFlight, 0, false},
    {S::ReceiveChangeCipherSpec, 0, false},    {S::Receive, htFinished, false},
};
// Same as EcdheSteps without ServerKeyExchange; for RSA key exchange, Certificate builds the key
// exchange from the server's certificate key instead.
constexpr THandshakeStep RsaSteps[] = {
    {S::Receive, htServerHello, false},      {S::Receive, htCertificate, false},
    {S::Receive, htCertificateRequest, true}, {S::Receive, htServerHelloDone, false},
    {S::SendClientFlight, 0, false},         {S::ReceiveChangeCipherSpec, 0, false},
    {S::Receive, htFinished, false},
};
// Steps and Count bound how far ExpectStep may walk.
constexpr THandshakeShape EcdheShape{EcdheSteps, std::size(EcdheSteps)};
constexpr THandshakeShape RsaShape{RsaSteps, std::size(RsaSteps)};

// ---- Suites ----

struct TSuite {
  // Suite code as it appears in ServerHello.
  uint16_t Code;
  // Passed to HashFor: 256 or 384 selects the SHA-2 size used for the PRF, the transcript hash and
  // the CBC MAC.
  int HashBits;  // PRF and MAC hash
  // AES key size handed to the GCM or CBC cipher.
  int KeyBits;
  // True selects TAESCipherGCM, false TAESCipherCBC with its own HMAC hash.
  bool GCM;
  // True makes ServerHello choose RsaShape, false EcdheShape.
  bool RSAKeyExchange;
};
// The suites ServerHello can set up; a code must also be in FCipherSuites. 0x009C is absent from
// the constructor's list, so it is accepted only when that list is changed to include it.
constexpr TSuite Suites[] = {
    {0x009C, 256, 128, true, true},   {0xC02F, 256, 128, true, false}, {0xC030, 384, 256, true, false},
    {0xC02C, 384, 256, true, false},  {0xC027, 256, 128, false, false}, {0xC028, 384, 256, false, false},
};

// Linear lookup; nullptr for a code not in Suites, which ServerHello turns into "Unsupported
// CipherSuite".
const TSuite* FindSuite(uint16_t Code) {
  for (const TSuite& Suite : Suites)
    if (Suite.Code == Code) return &Suite;
  return nullptr;
}

// Every name starts with a space because ProcessAlert appends it directly after "warning" or
// "fatal".
const char* AlertName(uint8_t Description) {
  switch (Description) {
    case 0: return " close_notify";
    case 10: return " unexpected_message";
    case 20: return " bad_record_mac";
    case 22: return " record_overflow";
    case 30: return " decompression_failure";
    case 40: return " handshake_failure";
    case 42: return " bad_certificate";
    case 43: return " unsupported_certificate";
    case 44: return " certificate_revoked";
    case 45: return " certificate_expired";
    case 46: return " certificate_unknown";
    case 47: return " illegal_parameter";
    case 48: return " unknown_ca";
    case 49: return " access_denied";
    case 50: return " decode_error";
    case 51: return " decrypt_error";
    case 60: return " export_restriction";
    case 70: return " protocol_version";
    case 71: return " insufficient_security";
    case 80: return " internal_error";
    case 90: return " user_canceled";
    case 100: return " no_renegotiation";
    case 110: return " unsupported_extension";
    default: return " unknown alert";
  }
}

// Maps the last arc of an X.520 attribute type to its short name; nullptr tells AttributeTypeText
// to print the number instead.
const char* AttributeName(uint8_t X) {
  switch (X) {
    case 3: return "CN";
    case 4: return "SN";
    case 6: return "C";
    case 10: return "ORG";
    case 11: return "OU";
    case 12: return "T";
    case 42: return "GN";
    default: return nullptr;
  }
}

// One DER element: its tag and content (X.690 §8.1: short length form, or a
// long form of one or two bytes, enough for a name of a CertificateRequest).
// False when the element runs past its reader.
bool ReadElement(TByteReader& R, uint8_t& Tag, TByteReader& Content) {
  // Example: bytes 30 81 90 … give Tag 0x30 and, via the one-byte long form, Length 0x90 = 144;
  // with 30 05 the length is the short form 5.
  uint8_t L = 0;
  if (!R.ReadU8(Tag) || !R.ReadU8(L)) return false;
  size_t Length = L;
  // 0x81 takes one length byte and 0x82 a big-endian 16-bit length.
  if (L == 0x81 || L == 0x82) {
    uint16_t Long = 0;
    uint8_t Short = 0;
    if (!(L == 0x81 ? R.ReadU8(Short) : R.ReadU16(Long))) return false;
    Length = L == 0x81 ? Short : Long;
  } else if (L & 0x80) {
    // Longer long forms and the indefinite form 0x80 are refused as unreadable.
    return false;
  }
  // Sub fails when fewer than Length bytes remain, which is the "runs past its reader" case.
  return R.Sub(Length, Content);
}

// An attribute type as the text of a name: the X.520 short names, another
// X.520 attribute by its number, any other type in dotted form.
std::string AttributeTypeText(std::string_view Oid) {
  // Content bytes 55 04 n are the X.520 attribute arc followed by attribute n; n = 3 gives "CN",
  // and an unnamed n such as 5 gives "5".
  if (Oid.size() == 3 && Oid[0] == 0x55 && Oid[1] == 0x04) {
    const char* Known = AttributeName(uint8_t(Oid[2]));
    return Known ? Known : std::to_string(uint8_t(Oid[2]));
  }
  // Rewraps the content as a full OID element (tag 06 plus one length byte) so the DER parser can
  // read it. DistinguishedNameText keeps OIDs under 128 bytes, so one length byte suffices. AsOID
  // then yields the dotted text, and any EDERError it raises is caught by the caller.
  std::string Element = std::string("\x06", 1) + char(Oid.size()) + std::string(Oid);
  TDERChunk Whole = TDERChunk::Init(Element), Value;
  Whole.GetChunk(Value);
  return Value.AsOID();
}

// One DER Name of a CertificateRequest as "/CN=...", one "/type=value" per
// attribute in encoded order; a UTF8String value marks its type with ":".
// Character strings are copied as they are; a value of another type is "#"
// and its hexadecimal bytes (RFC 4514 §2.4). The texts are for the owner
// only: a name the engine cannot read well refuses the handshake only when
// its DER is broken.
std::string DistinguishedNameText(std::string_view Name) {
  // The name must be exactly one SEQUENCE with no bytes after it; a length that overruns raises an
  // overflow alert, while a wrong tag or trailing bytes raise a decode error.
  TByteReader R(Name), Sequence;
  uint8_t Tag = 0;
  if (!ReadElement(R, Tag, Sequence)) RaiseOverflow("DistinguishedName");
  if (Tag != 0x30 || !R.Empty()) RaiseDecodeError("DistinguishedName");
  std::string Text;
  while (!Sequence.Empty()) {
    TByteReader Set;
    // Each member must be a SET (0x31). A SET with several attributes yields one "/type=value" per
    // attribute, in encoded order.
    if (!ReadElement(Sequence, Tag, Set) || Tag != 0x31) RaiseOverflow("DistinguishedName");
    while (!Set.Empty()) {
      TByteReader Attribute, Oid, Value;
      uint8_t OidTag = 0, ValueTag = 0;
      std::string_view OidBytes, ValueBytes;
      // Each attribute must be a SEQUENCE of exactly an OID of 1 to 127 bytes and one value
      // element; any extra element inside the SEQUENCE fails Attribute.Empty().
      bool Ok = ReadElement(Set, Tag, Attribute) && Tag == 0x30 && ReadElement(Attribute, OidTag, Oid) &&
                OidTag == 0x06 && Oid.Remaining() > 0 && Oid.Remaining() < 128 &&
                Oid.ReadBytes(Oid.Remaining(), OidBytes) && ReadElement(Attribute, ValueTag, Value) &&
                Attribute.Empty() && Value.ReadBytes(Value.Remaining(), ValueBytes);
      if (!Ok) RaiseDecodeError("DistinguishedName");
      // EDERError from the OID parser is turned into a decode_error alert, so the caller only ever
      // sees TLS alerts from this function.
      try {
        Text += '/';
        Text += AttributeTypeText(OidBytes);
      } catch (const EDERError&) {
        RaiseDecodeError("DistinguishedName");
      }
      // A UTF8String CN gives "/CN:=value" and a PrintableString one gives "/CN=value".
      if (ValueTag == 0x0C) Text += ':';
      Text += '=';
      // UTF8, Numeric, Printable, Teletex, IA5 and Visible strings.
      constexpr std::string_view Strings = "\x0C\x12\x13\x14\x16\x1A";
      // These string tags are appended byte for byte, with no escaping.
      if (Strings.find(char(ValueTag)) != std::string_view::npos) {
        Text += ValueBytes;
      } else {
        // Example: an INTEGER value with content bytes 01 FF is written as "#01FF", high nibble
        // first.
        static constexpr char Hex[] = "0123456789ABCDEF";
        Text += '#';
        for (char C : ValueBytes) {
          Text += Hex[uint8_t(C) >> 4];
          Text += Hex[uint8_t(C) & 15];
        }
      }
    }
  }
  return Text;
}

// A view over the random's bytes, valid only while R lives.
std::string_view AsBytes(const TRandom& R) { return {reinterpret_cast<const char*>(R.data()), R.size()}; }

// Bits 1 selects SHA-1; any other value is taken as a SHA-2 output size, 256 or 384 in this file.
std::shared_ptr<IHashAlgorithm> HashFor(int Bits) {
  if (Bits == 1) return std::make_shared<TSHA1Hash>();
  return std::make_shared<TSHA2Hash>(Bits);
}

}  // namespace

const THandshakeShape& EcdheHandshakeShape() { return EcdheShape; }
const THandshakeShape& RsaHandshakeShape() { return RsaShape; }

// TLS 1.2 PRF with seed = Label || Random, delegated to the two-argument overload.
void IHashAlgorithm::PRF(std::string_view Label, std::string_view Random, std::string_view Secret,
                         std::string& Data, size_t Len) const {
  std::string Seed(Label);
  Seed.append(Random);
  PRF(Seed, Secret, Data, Len);
}

// Concatenates Random1 then Random2; the master secret passes client random first, as RFC 5246
// §8.1 orders them.
void IHashAlgorithm::PRF(std::string_view Label, const TRandom& Random1, const TRandom& Random2,
                         std::string_view Secret, std::string& Data, size_t Len) const {
  std::string Random(AsBytes(Random1));
  Random.append(AsBytes(Random2));
  PRF(Label, Random, Secret, Data, Len);
}

// ---- Engine ----

TTinyTLS::TTinyTLS()
    : FCipherSuites{0xC02C, 0xC030, 0xC02F, 0xC028, 0xC027},
      FCompressions{0},
      FSupportedGroups{TCurveName::secp256r1, TCurveName::secp384r1, TCurveName::x25519},
      FSignatures{0x0203, 0x0201, 0x0401, 0x0501} {
  RegisterTinyTLSEngine();
}

// Reset wipes the secrets before the members are destroyed.
TTinyTLS::~TTinyTLS() { Reset(); }

// Drops what the server sent in one handshake (its chain, the key exchange, the CertificateRequest
// contents) but leaves keys, transcript and cipher state alone.
void TTinyTLS::ClearHandshakeState() {
  FServerDone = false;
  FCertificates.clear();
  FKeyExchangeAlgorithm.reset();
  FCertificateTypes.clear();
  FSignatureSchemes.clear();
  FDistinguishedNames.clear();
}

// Returns the engine to its first-handshake state. Secrets are wiped rather than just cleared, and
// FFinish = {} makes the next ClientHello send an empty renegotiation_info.
void TTinyTLS::Reset() {
  FState = 0;
  FActive = false;
  FCipherSuite = 0;
  FCurve = TCurveName::NoCurve;
  WipeBytes(FHandShakeData);
  WipeBytes(FPending);
  FNewCipherAlgorithm.reset();
  FCipherEncode.reset();
  FCipherDecode.reset();
  FHashAlgorithm.reset();
  WipeBytes(FMasterSecret);
  FSessionID.clear();
  FFinish = {};
  FPubKey = TPublicKey();
  FCertificateRequested = false;
  FShape = nullptr;
  FStep = 0;
  WipeBytes(FOut);
  ClearHandshakeState();
}

// When no handler is set, Certificates stays empty: an empty Certificate message is sent and
// CertificateVerify is skipped.
void TTinyTLS::CertificateRequest(std::vector<std::string>& Certificates) {
  if (OnCertificateRequest) OnCertificateRequest(*this, Certificates);
}

// When no handler is set, Signature stays empty and SendKeyExchangeAndFinished sends no
// CertificateVerify.
void TTinyTLS::CertificateVerify(const std::string& Hash, std::string& Signature) {
  if (OnCertificateVerify) OnCertificateVerify(*this, Hash, Signature);
}

// The 24-bit length field caps a body at 0xFFFFFF bytes.
void TTinyTLS::SendHandshake(uint8_t Type, std::string_view Body) {
  if (Body.size() > 0xFFFFFF) Raise("Handshake overflow");
  TByteWriter W;
  W.PutU8(Type);
  W.PutU24(uint32_t(Body.size()));
  W.PutBytes(Body);
  // The whole message joins the transcript before it is sent, so the later Finished and
  // CertificateVerify hashes cover it.
  FHandShakeData += W.Data();
  // RFC 5246 §6.2.1: a message larger than a record goes out in several.
  std::string_view Message = W.Data();
  do {
    // Example: a 20000-byte body makes a 20004-byte message, sent as records of 16384 and 3620
    // bytes.
    size_t Take = std::min<size_t>(Message.size(), 16384);
    SendRecord(ctHandshake, Message.substr(0, Take));
    Message.remove_prefix(Take);
  } while (!Message.empty());
}

// Starts a fresh handshake: the transcript and any partly received server message are wiped.
void TTinyTLS::SendClientHello() {
  FActive = false;
  FServerDone = false;
  FCertificateRequested = false;
  WipeBytes(FHandShakeData);
  WipeBytes(FPending);
  // EcdheShape is a placeholder here; only its shared ServerHello and Certificate prefix is used
  // before ServerHello.
  FShape = &EcdheShape;  // both shapes start alike; ServerHello picks the one
  FStep = 0;
  uint32_t Now = uint32_t(std::time(nullptr));
  for (int I = 0; I < 4; ++I) FClientRandom[size_t(I)] = uint8_t(Now >> (24 - 8 * I));
  GenRandomBytes(FClientRandom.data() + 4, 28);

  TByteWriter W;
  W.PutU16(TLS_VERSION_1_2);
  W.PutBytes(AsBytes(FClientRandom));
  W.PutU8(0);  // no session to resume
  // Each BeginLength/EndLength pair brackets a length-prefixed vector and is closed in reverse
  // order of opening; the number is the width of the length field.
  size_t At = W.BeginLength(2);
  for (uint16_t Suite : FCipherSuites) W.PutU16(Suite);
  W.EndLength(At);
  At = W.BeginLength(1);
  for (uint8_t Method : FCompressions) W.PutU8(Method);
  W.EndLength(At);
  size_t Extensions = W.BeginLength(2);
  // server_name, RFC 6066 §3: always sent, also for an empty host.
  W.PutU16(0);
  At = W.BeginLength(2);
  size_t List = W.BeginLength(2);
  W.PutU8(0);
  size_t Name = W.BeginLength(2);
  W.PutBytes(FHost);
  W.EndLength(Name);
  W.EndLength(List);
  W.EndLength(At);
  if (!FSupportedGroups.empty()) {  // RFC 8422 §5.1.1
    // Extension 10 lists FSupportedGroups, which also limits the curves ServerKeyExchange accepts.
    W.PutU16(10);
    At = W.BeginLength(2);
    List = W.BeginLength(2);
    for (TCurveName Group : FSupportedGroups) W.PutU16(uint16_t(Group));
    W.EndLength(List);
    W.EndLength(At);
  }
  // Extension 11 with a 2-byte body: a one-entry list holding format 0.
  W.PutU16(11);  // ec_point_formats: uncompressed
  W.PutU16(2);
  W.PutU8(1);
  W.PutU8(0);
  if (!FSignatures.empty()) {  // RFC 5246 §7.4.1.4.1
    // Extension 13 lists FSignatures, which also limits the schemes ServerKeyExchange accepts.
    W.PutU16(13);
    At = W.BeginLength(2);
    List = W.BeginLength(2);
    for (uint16_t Scheme : FSignatures) W.PutU16(Scheme);
    W.EndLength(List);
    W.EndLength(At);
  }
  W.PutU16(0xFF01);  // renegotiation_info, RFC 5746 §3.4
  At = W.BeginLength(2);
  // On a first handshake FFinish.Len is 0, giving the single zero byte RFC 5746 asks for; after a
  // completed handshake with Len 12, the 12 bytes of the client's verify data are sent.
  W.PutU8(FFinish.Len);
  W.PutBytes(std::string_view(reinterpret_cast<const char*>(FFinish.Client.data()), FFinish.Len));
  W.EndLength(At);
  W.EndLength(Extensions);
  SendHandshake(htClientHello, W.Data());
  FState |= psClientHello;
}

// Scans from FStep, skipping optional steps that do not match, and on a match moves FStep past it.
// Example, ECDHE: after ServerKeyExchange FStep is 3; a ServerHelloDone skips the optional
// CertificateRequest at 3, matches step 4 and sets FStep to 5. A mismatching required step, a null
// shape or the end of the shape ends in a throw.
void TTinyTLS::ExpectStep(THandshakeStep::TKind Kind, uint8_t Type) {
  size_t Step = FStep;
  while (FShape && Step < FShape->Count) {
    const THandshakeStep& Expected = FShape->Steps[Step];
    // Type is compared only for Receive steps; for the other kinds the kind alone must match.
    if (Expected.Kind == Kind && (Kind != THandshakeStep::Receive || Expected.Type == Type)) {
      FStep = Step + 1;
      return;
    }
    if (!Expected.Optional) break;
    ++Step;
  }
  if (Kind == THandshakeStep::ReceiveChangeCipherSpec) RaiseHandshakeFailure("Unexpected Record");
  if (Kind == THandshakeStep::SendClientFlight) Raise("ServerHelloDone out of sync");
  // Every case throws, so the switch never falls through.
  switch (Type) {
    case htServerHello: RaiseHandshakeFailure("ServerHello out of sync");
    case htCertificate: RaiseHandshakeFailure("Certificates out of sync");
    case htServerHelloDone: Raise("ServerHelloDone out of sync");
    case htFinished: RaiseHandshakeFailure("Server Finished");
    default: Raise("Unexpected Handshake");
  }
}

// Expects exactly one whole record: a 5-byte header and a fragment of the stated length, with
// nothing after it.
void TTinyTLS::ProcessRecord(std::string_view Record) {
  TByteReader R(Record);
  TTLSRecord Rec;
  uint16_t Length = 0;
  if (!R.ReadU8(Rec.ContentType) || !R.ReadU16(Rec.Version) || !R.ReadU16(Length) ||
      !R.ReadBytes(Length, Rec.Fragment) || !R.Empty())
    Raise("Handshake overflow");
  if (Rec.Version != TLS_VERSION_1_2) RaiseHandshakeFailure("Not a TLS 1.2 message");
  // Once a ChangeCipherSpec has installed FCipherDecode, each fragment is decrypted before its
  // content type is acted on.
  if (FCipherDecode) FCipherDecode->Decrypt(Rec, nullptr);
  switch (Rec.ContentType) {
    case ctChangeCipherSpec:
      // RFC 5246 §7.1: one byte of value 1, never inside a handshake message.
      if (Rec.Fragment.size() != 1 || Rec.Fragment[0] != 1 || !FPending.empty())
        RaiseHandshakeFailure("Unexpected Record");
      ExpectStep(THandshakeStep::ReceiveChangeCipherSpec, 0);
      // The cipher set up in ServerHello and keyed in SendKeyExchangeAndFinished now decrypts
      // later records, starting with the server Finished.
      FCipherDecode = FNewCipherAlgorithm;
      break;
    case ctAlert: ProcessAlert(Rec.Fragment); break;
    case ctHandshake: ProcessHandshakeBytes(Rec.Fragment); break;
    default: RaiseHandshakeFailure("Unexpected Record");
  }
}

// Always throws. close_notify (0) also clears FActive. Description 40 while FState is exactly
// psClientHello, meaning no ServerHello has been seen, gets a longer message.
void TTinyTLS::ProcessAlert(std::string_view Fragment) {
  TByteReader R(Fragment);
  TAlert Alert;
  if (!R.ReadU8(Alert.level) || !R.ReadU8(Alert.description)) Raise("Alert overflow");
  if (Alert.level != 1 && Alert.level != 2) Raise("Unknown alert level");
  std::string Message = Alert.level == 1 ? "warning" : "fatal";
  Message += AlertName(Alert.description);
  if (Alert.description == 40 && FState == psClientHello)
    Message = "CiperSuites or SignatureAlgorithms refused by server (" + Message + ")";
  if (Alert.description == 0) FActive = false;
  throw ETLSAlert(Alert, Message);
}

// Reassembles messages across records. Example: a header declaring 100 bytes with only 60 present
// makes the loop stop, and 64 bytes are kept in FPending; a following record of 40 bytes is joined
// to make 104 bytes, and the message is dispatched.
void TTinyTLS::ProcessHandshakeBytes(std::string_view Bytes) {
  if (Bytes.empty()) Raise("Handshake overflow");  // RFC 5246 §6.2.1: no empty fragments
  std::string Joined;
  // Bytes now points into Joined, which must outlive the loop below.
  if (!FPending.empty()) {
    Joined = std::move(FPending);
    FPending.clear();
    Joined.append(Bytes);
    Bytes = Joined;
  }
  TByteReader R(Bytes);
  // Fewer than 4 bytes cannot hold a header and are kept for the next record.
  while (R.Remaining() >= 4) {
    TByteReader Header = R;
    uint8_t Type = 0;
    uint32_t Length = 0;
    Header.ReadU8(Type);
    Header.ReadU24(Length);
    // Checked before waiting for the body, so FPending cannot grow past one header plus
    // MaxHandshakeMessage bytes.
    if (Length > MaxHandshakeMessage) Raise("Handshake overflow");
    if (Header.Remaining() < Length) break;  // the rest comes in the next record
    std::string_view Message;
    R.ReadBytes(4 + Length, Message);
    DispatchHandshake(Type, Message);
  }
  // The partial tail is copied out of Joined before Joined is wiped.
  FPending.assign(R.Rest());
  WipeBytes(Joined);
}

// Message still has its 4-byte header, since the transcript records the whole message.
void TTinyTLS::DispatchHandshake(uint8_t Type, std::string_view Message) {
  std::string_view Body = Message.substr(4);
  if (Type == htHelloRequest) {
    // RFC 5246 §7.4.1.1: not part of the transcript; no renegotiation follows.
    if (!Body.empty()) RaiseHandshakeFailure("ServerHello is not empty");
    // While a connection is active, this drops the previous server handshake data; no ClientHello
    // is sent from here.
    if (FActive) ClearHandshakeState();
    FState |= psHelloRequest;
    return;
  }
  switch (Type) {
    case htServerHello:
    case htCertificate:
    case htServerKeyExchange:
    case htCertificateRequest:
    case htServerHelloDone:
    case htFinished: break;
    default: Raise("Unexpected Handshake");
  }
  // These state bits are set before ExpectStep, so they are set even when the message is out of
  // order.
  if (Type == htServerHello) FState |= psServerHello;
  if (Type == htServerHelloDone) FState |= psServerHelloDone;
  // Any type not allowed at this point throws before its handler runs.
  ExpectStep(THandshakeStep::Receive, Type);
  switch (Type) {
    case htServerHello: ServerHello(Body); break;
    case htCertificate: Certificate(Body); break;
    case htServerKeyExchange: ServerKeyExchange(Body); break;
    case htCertificateRequest: CertificateRequestMessage(Body); break;
    case htServerHelloDone: ServerHelloDone(Body); break;
    default: Finished(Body); break;
  }
  // Appended after the handler, so Finished hashes the transcript without the server Finished
  // itself.
  FHandShakeData.append(Message);
}

// Layout: version, 32-byte random, session id of at most 32 bytes, suite, compression, then an
// optional extension block that must end the body exactly.
void TTinyTLS::ServerHello(std::string_view Body) {
  TByteReader R(Body);
  uint16_t Version = 0, Suite = 0, ExtLength = 0;
  uint8_t SessionLength = 0, Compression = 0;
  std::string_view Random, Session;
  TByteReader Extensions;
  bool Ok = R.ReadU16(Version) && R.ReadBytes(32, Random) && R.ReadU8(SessionLength) && SessionLength <= 32 &&
            R.ReadBytes(SessionLength, Session) && R.ReadU16(Suite) && R.ReadU8(Compression);
  if (Ok && !R.Empty()) Ok = R.ReadU16(ExtLength) && R.Sub(ExtLength, Extensions);
  if (!Ok || !R.Empty()) RaiseOverflow("HelloServer");
  if (Compression != 0) RaiseHandshakeFailure("ServerHello compression");
  if (Version != TLS_VERSION_1_2) RaiseHandshakeFailure("Not a TLS 1.2 message");
  // Random holds exactly 32 bytes, having been read with ReadBytes(32).
  std::copy(Random.begin(), Random.end(), FServerRandom.begin());
  FSessionID.assign(Session);
  const TSuite* Chosen = FindSuite(Suite);
  if (!Chosen) Raise("Unsupported CipherSuite");
  // RFC 5246 §7.4.1.3: the suite must be one the client offered.
  if (std::find(FCipherSuites.begin(), FCipherSuites.end(), Suite) == FCipherSuites.end())
    RaiseHandshakeFailure("CipherSuite not offered");
  // Only renegotiation_info is inspected; other extensions are skipped.
  while (!Extensions.Empty()) {
    uint16_t Type = 0, Length = 0;
    TByteReader Data;
    if (!Extensions.ReadU16(Type) || !Extensions.ReadU16(Length) || !Extensions.Sub(Length, Data))
      RaiseOverflow("ServerHello Extensions");
    if (Type == 0xFF01) {
      // RFC 5746 §3.4: an empty renegotiated_connection on a first handshake.
      uint8_t Inner = 0xFF;
      if (Length != 1 || !Data.ReadU8(Inner) || Inner != 0) RaiseOverflow("RenegotiationInfo");
      // Len 12 means the next ClientHello carries the 12-byte client verify data in
      // renegotiation_info.
      FFinish.Len = 12;
    }
  }
  FCipherSuite = Suite;
  // The CBC cipher gets its own hash instance for its MAC.
  FHashAlgorithm = HashFor(Chosen->HashBits);
  if (Chosen->GCM)
    FNewCipherAlgorithm = std::make_shared<TAESCipherGCM>(Chosen->KeyBits, false);
  else
    FNewCipherAlgorithm = std::make_shared<TAESCipherCBC>(Chosen->KeyBits, HashFor(Chosen->HashBits), false);
  // Picking the shape here decides whether ServerKeyExchange is expected next.
  FShape = Chosen->RSAKeyExchange ? &RsaShape : &EcdheShape;
}

// The list length must equal the rest of the body exactly. The first certificate is the server's
// and supplies FPubKey.
void TTinyTLS::Certificate(std::string_view Body) {
  TByteReader R(Body);
  uint32_t ListLength = 0;
  if (!R.ReadU24(ListLength) || ListLength != R.Remaining()) RaiseOverflow("Certificates");
  std::vector<std::string> Certificates;
  while (!R.Empty()) {
    uint32_t Length = 0;
    std::string_view DER;
    if (!R.ReadU24(Length) || !R.ReadBytes(Length, DER)) RaiseOverflow("Certificate");
    Certificates.emplace_back(DER);
  }
  TPublicKey Key;
  if (Certificates.empty() || TPublicKey::FromCertificate(Certificates[0], Key) != STATUS_SUCCESS)
    RaiseHandshakeFailure("CertCreateCertificateContext fails to load the certificate");
  FCertificates = std::move(Certificates);
  FPubKey = Key;
  uint32_t Status = 0;
  // Status is tested again after OnVerifyServer runs, and only a nonzero value aborts with
  // ECertException.
  VerifyServerChain(FCertificates, FHost, Status);  // a check that cannot be made gives TRUST_E_FAIL
  if (Status != 0 && OnVerifyServer) OnVerifyServer(*this, FCertificates, Status);
  if (Status != 0) throw ECertException("Invalid certificate", Status);
  // RSA key exchange uses the certificate key; ECDHE waits for ServerKeyExchange.
  if (FShape == &RsaShape) FKeyExchangeAlgorithm = std::make_unique<TRSAClientKeyExchange>(FPubKey);
}

void TTinyTLS::ServerKeyExchange(std::string_view Body) {
  // RFC 8422 §5.4: ECParameters, ECPoint, then the signature over both randoms and them.
  TByteReader R(Body);
  // Every field must be read and the body fully consumed; otherwise "ServerKeyExchange overflow"
  // is raised.
  uint8_t CurveType = 0, PointLength = 0;
  uint16_t Curve = 0, Scheme = 0, SignatureLength = 0;
  std::string_view Point, Signature;
  bool Ok = R.ReadU8(CurveType) && R.ReadU16(Curve) && R.ReadU8(PointLength) && R.ReadBytes(PointLength, Point) &&
            R.ReadU16(Scheme) && R.ReadU16(SignatureLength) && R.ReadBytes(SignatureLength, Signature) && R.Empty();
  if (!Ok) Raise("ServerKeyExchange overflow");
  // Only the named-curve form (3) is read.
  if (CurveType != 3) RaiseHandshakeFailure("Named curve expected");
  if (std::find(FSignatures.begin(), FSignatures.end(), Scheme) == FSignatures.end())
    RaiseHandshakeFailure("Signature Algorithm");
  std::string Signed(AsBytes(FClientRandom));
  Signed.append(AsBytes(FServerRandom));
  // The signed parameters are curve type (1 byte), curve (2), point length (1) and the point; a
  // 65-byte point gives 69 bytes.
  Signed.append(Body.substr(0, size_t(PointLength) + 4));
  // The signature is verified before the curve is checked against FSupportedGroups.
  CheckStatus(FPubKey.Verify(Scheme, Signed, Signature));
  auto Group = TCurveName(Curve);
  if (std::find(FSupportedGroups.begin(), FSupportedGroups.end(), Group) == FSupportedGroups.end())
    RaiseHandshakeFailure("Unsupported Curve");
  FKeyExchangeAlgorithm = std::make_unique<TECDHE_RSAKeyExchange>(Group, Point);
  FCurve = Group;
}

// Layout: certificate types (8-bit length), signature schemes (16-bit length, an even byte count),
// then names (16-bit length); nothing may follow.
void TTinyTLS::CertificateRequestMessage(std::string_view Body) {
  // RFC 5246 §7.4.4.
  if (Body.empty()) Raise("CertificateRequest overflow");
  TByteReader R(Body);
  uint8_t TypesLength = 0;
  uint16_t SchemesLength = 0, NamesLength = 0;
  std::string_view Types;
  TByteReader Schemes, Names;
  if (!R.ReadU8(TypesLength) || !R.ReadBytes(TypesLength, Types) || !R.ReadU16(SchemesLength) ||
      SchemesLength % 2 != 0 || !R.Sub(SchemesLength, Schemes) || !R.ReadU16(NamesLength) ||
      !R.Sub(NamesLength, Names) || !R.Empty())
    Raise("CertificateRequest overflow");
  FCertificateTypes.assign(Types);
  FSignatureSchemes.clear();
  // The loop ends when Schemes has no two bytes left; the even length check means none are
  // dropped.
  for (uint16_t Scheme = 0; Schemes.ReadU16(Scheme);) FSignatureSchemes.push_back(Scheme);
  FDistinguishedNames.clear();
  while (!Names.Empty()) {
    uint16_t Length = 0;
    std::string_view Name;
    if (!Names.ReadU16(Length) || !Names.ReadBytes(Length, Name)) RaiseOverflow("DistinguishedName");
    // Each name is turned into text by DistinguishedNameText, which may raise and so refuse the
    // handshake.
    FDistinguishedNames.push_back(DistinguishedNameText(Name));
  }
  FCertificateRequested = true;
}

// The body must be empty, and a key exchange must already exist, whether from Certificate (RSA) or
// ServerKeyExchange (ECDHE).
void TTinyTLS::ServerHelloDone(std::string_view Body) {
  if (!Body.empty()) RaiseOverflow("ServerHelloDone");
  if (!FKeyExchangeAlgorithm) RaiseHandshakeFailure("KeyExchangeAlgorithm");
  FServerDone = true;
}

void TTinyTLS::SendKeyExchangeAndFinished() {
  // Throws unless the shape is at its SendClientFlight step, that is right after ServerHelloDone.
  ExpectStep(THandshakeStep::SendClientFlight, 0);
  // Records are held until FlushOutput so the whole flight goes out together; TRelease clears the
  // flag if anything throws first.
  FHoldOutput = true;
  struct TRelease {
    TTinyTLS& TLS;
    ~TRelease() { TLS.FHoldOutput = false; }
  } Release{*this};
  std::vector<std::string> Chain;
  // RFC 5246 has the client answer a CertificateRequest even with an empty list.
  if (FCertificateRequested) {
    CertificateRequest(Chain);
    TByteWriter W;  // RFC 5246 §7.4.6
    size_t List = W.BeginLength(3);
    for (const std::string& DER : Chain) {
      if (DER.size() > 0xFFFFFF) Raise("Certificate overflow");
      W.PutU24(uint32_t(DER.size()));
      W.PutBytes(DER);
    }
    // The part after the 3-byte list length is what must fit in 24 bits.
    if (W.Size() - 3 > 0xFFFFFF) Raise("Certificate overflow");
    W.EndLength(List);
    SendHandshake(htCertificate, W.Data());
  }
  SendHandshake(htClientKeyExchange, FKeyExchangeAlgorithm->ClientKey());

  // CertificateVerify is sent only when a certificate was actually sent.
  if (FCertificateRequested && !Chain.empty()) {
    // RFC 5246 §7.4.8: sign with a scheme the server asked for, SHA-1 first
    // (what the card is used to), then SHA-256, then SHA-384.
    static constexpr struct {
      uint16_t Scheme;
      int Bits;
    } Choices[] = {{0x0201, 1}, {0x0401, 256}, {0x0501, 384}};
    // Takes the first of SHA-1, SHA-256, SHA-384 (by Choices order) that the server listed.
    const auto* Choice = std::find_if(std::begin(Choices), std::end(Choices), [this](const auto& C) {
      return std::find(FSignatureSchemes.begin(), FSignatureSchemes.end(), C.Scheme) != FSignatureSchemes.end();
    });
    if (Choice == std::end(Choices)) RaiseHandshakeFailure("Signature Algorithm");
    // The digest covers the transcript up to and including ClientKeyExchange.
    std::string Digest = HashFor(Choice->Bits)->Hash(FHandShakeData.data(), FHandShakeData.size());
    std::string Signature;
    CertificateVerify(Digest, Signature);
    TPublicKey ClientKey;
    // Expected is 0 when the client certificate's key cannot be loaded, and then any length is
    // accepted.
    size_t Expected = TPublicKey::FromCertificate(Chain[0], ClientKey) == STATUS_SUCCESS ? ClientKey.Size() : 0;
    // A signature that is empty, longer than 0xFFFF or of the wrong size for the key leaves
    // CertificateVerify unsent.
    if (!Signature.empty() && Signature.size() <= 0xFFFF && (!Expected || Signature.size() == Expected)) {
      TByteWriter W;
      W.PutU16(Choice->Scheme);
      W.PutU16(uint16_t(Signature.size()));
      W.PutBytes(Signature);
      SendHandshake(htCertificateVerify, W.Data());
    }
  }
  // Sent while FCipherEncode still holds the previous cipher; only Finished goes out under the new
  // keys.
  SendRecord(ctChangeCipherSpec, std::string_view("\x01", 1));

  // RFC 5246 §8.1 and §7.4.9.
  FHashAlgorithm->PRF("master secret", FClientRandom, FServerRandom, FKeyExchangeAlgorithm->PreMasterSecret(),
                      FMasterSecret, 48);
  // The hash covers every message so far, up to and including CertificateVerify when one was sent.
  std::string Hash = FHashAlgorithm->Hash(FHandShakeData.data(), FHandShakeData.size());
  std::string VerifyData;
  FHashAlgorithm->PRF("client finished", Hash, FMasterSecret, VerifyData, 12);
  // Kept for the renegotiation_info of a later ClientHello.
  std::copy(VerifyData.begin(), VerifyData.end(), FFinish.Client.begin());
  // Keys are derived from the master secret; FCipherDecode switches to this cipher only when the
  // server's ChangeCipherSpec arrives.
  FNewCipherAlgorithm->SetMasterSecret(FClientRandom, FServerRandom, FMasterSecret, *FHashAlgorithm);
  FCipherEncode = FNewCipherAlgorithm;
  SendHandshake(htFinished, VerifyData);
  // Cleared explicitly so FlushOutput sends the held flight; TRelease clears it again on exit.
  FHoldOutput = false;
  FlushOutput();
}

// Here the transcript includes the client Finished (added by SendHandshake) but not the server's,
// matching RFC 5246 §7.4.9.
void TTinyTLS::Finished(std::string_view Body) {
  if (Body.size() != 12) Raise("Finished overflow");
  std::string Hash = FHashAlgorithm->Hash(FHandShakeData.data(), FHandShakeData.size());
  std::string Expected;
  FHashAlgorithm->PRF("server finished", Hash, FMasterSecret, Expected, 12);
  // Stored before the comparison, so FFinish.Server holds the expected value even when the check
  // fails.
  std::copy(Expected.begin(), Expected.end(), FFinish.Server.begin());
  // ConstantTimeEqual compares the expected value with the 12 received bytes; success marks the
  // connection active.
  if (!ConstantTimeEqual(Expected, Body)) RaiseHandshakeFailure("Server Finished");
  FActive = true;
}

}  // namespace Vantrel
