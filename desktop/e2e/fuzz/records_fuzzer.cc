// The readers of the service's signed records and of the group's own
// records: never a crash, and whatever the commit data reader accepts
// re-encodes to a record it reads back the same.
#include <cstdlib>

#include "base/e2e_labels.h"
#include "desktop/e2e/group_records.h"
#include "desktop/e2e/member_table.h"
#include "desktop/e2e/statement.h"
#include "desktop/e2e/ticket.h"
#include "testing/e2e/test_signer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace hv::e2e;
  static const hv::testing::TestSigner signer;
  static const SiteKeys keys = signer.site_keys();
  const hv::ByteSpan in(data, size);
  const std::string_view text = hv::as_chars(in);

  (void)signed_object_verify(keys, hv::e2e_labels::kTicketSigningLabel, text, kTicketMaxBody);
  (void)credential_parse(in);
  (void)hv_policy_read({{kExtHvPolicy, hv::Bytes(in.begin(), in.end())}});
  (void)leaf_extension_read({{kExtHvLeaf, hv::Bytes(in.begin(), in.end())}});
  if (auto ad = commit_ad_read(in)) {
    auto again = commit_ad_read(commit_ad_encode(*ad));
    if (!again || !(*again == *ad)) std::abort();
  }
  // The record readers behind a valid signature.
  if (size <= kStatementMaxBody) {
    (void)e2e_ticket_parse(keys, signer.sign(hv::e2e_labels::kTicketSigningLabel, text));
    (void)e2e_statement_parse(keys, signer.sign(hv::e2e_labels::kStatementSigningLabel, text));
    (void)e2e_keylog_parse(keys, signer.sign(hv::e2e_labels::kKeyLogSigningLabel, text));
  }
  return 0;
}
