// The multipart/form-data writer read back by Python's email parser: every
// field comes back with its name and value, whatever bytes they hold.
#include <gtest/gtest.h>

#include <sstream>

#include "TestSupport.h"
#include "Vantrel.HTTPClient.h"

using namespace Vantrel;
using TestSupport::ToHex;

namespace {

// Reads the head and body given on stdin and prints, per part, the hex of
// its form-data name and of its content, then "DEFECTS n".
constexpr std::string_view ParseScript = R"(
import sys, email
from email import policy
data = sys.stdin.buffer.read()
msg = email.message_from_bytes(data, policy=policy.HTTP)
assert msg.get_content_type() == 'multipart/form-data', msg.get_content_type()
defects = len(msg.defects)
for part in msg.iter_parts():
    defects += len(part.defects)
    assert part.get_content_disposition() == 'form-data'
    name = part.get_param('name', header='content-disposition')
    print(name.encode('utf-8', 'surrogateescape').hex(), part.get_payload(decode=True).hex())
print('DEFECTS', defects)
)";

std::string PythonParts(const TMultipartForm& Form) {
  auto R = TestSupport::RunPython(ParseScript, {}, "Content-Type: " + Form.ContentType + "\r\n\r\n" + Form.Body);
  EXPECT_EQ(R.Status, 0) << R.Err;
  return R.Out;
}

TEST(Multipart, python_reads_every_field_back) {
  const TFormFields Fields = {
      {"SearchText", "fièvre typhoïde"},
      {"Search_Title", "true"},
      {"empty", ""},
      {"lines", "one\r\ntwo\nthree\r\n"},
      {"dashes", "--\r\n--x--"},
      {"naïve", "\x01\xff binary"},
      {"a\"b", "quote in the name"},
      {"a\r\nb", "line break in the name"},
  };
  TMultipartForm Form = BuildMultipartForm(Fields);
  std::string Expected;
  for (const auto& [Name, Value] : Fields) {
    std::string Sent = Name;  // '"', CR and LF percent-encoded in names only
    for (auto [From, To] : {std::pair{"\"", "%22"}, {"\r", "%0D"}, {"\n", "%0A"}})
      for (size_t At; (At = Sent.find(From)) != std::string::npos;) Sent.replace(At, 1, To);
    Expected += ToHex(Sent) + " " + ToHex(Value) + "\n";
  }
  EXPECT_EQ(PythonParts(Form), Expected + "DEFECTS 0\n");
}

TEST(Multipart, a_value_holding_a_boundary_goes_under_another) {
  TMultipartForm First = BuildMultipartForm({{"v", "x"}});
  const std::string Prefix = "multipart/form-data; boundary=";
  ASSERT_EQ(First.ContentType.rfind(Prefix, 0), 0u);
  const std::string Boundary = First.ContentType.substr(Prefix.size());
  TMultipartForm Form = BuildMultipartForm({{"v", "--" + Boundary + "\r\n"}});
  EXPECT_EQ(Form.ContentType.find(Boundary), std::string::npos);
  EXPECT_EQ(PythonParts(Form), ToHex("v") + " " + ToHex("--" + Boundary + "\r\n") + "\nDEFECTS 0\n");
}

}  // namespace
