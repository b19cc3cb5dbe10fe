// Address lists for import (plain text, bookmark files, YAML), for any file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "settings/site_import.h"

using rs::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view content(reinterpret_cast<const char*>(data), size);
  const rs::AddressListEntries entries = rs::ParseAddressList(content);
  std::vector<rs::SiteListRow> rows;
  for (const std::string& address : entries.addresses) {
    Check(rs::IsImportableAddress(address), "only http and https addresses are taken");
    Check(rs::StoredAddress(address) == address, "an address is kept as UTF-8");
    rows.push_back({address, {}, {}});
  }
  // What export writes, import reads back as it was.
  const rs::AddressListEntries again = rs::ParseAddressList(rs::AddressListText(rows));
  Check(again.addresses == entries.addresses, "an exported list imports as the same addresses");
  Check(again.notWeb == 0, "an exported list holds addresses only");
  return 0;
}
