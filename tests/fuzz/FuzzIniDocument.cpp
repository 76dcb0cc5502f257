// The strict INI flavour (schema files): a document or an error, and a document converts.
#include <nlohmann/json.hpp>

#include "FuzzSupport.h"
#include "core/common/IniDocument.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto document = tessaline::IniDocument::from_string(tessaline::fuzz::as_text(data, size));
    if (document) (void)document->as_json();
    return 0;
}
