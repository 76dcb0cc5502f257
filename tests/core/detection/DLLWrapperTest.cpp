#include <gtest/gtest.h>

#include "core/detection/DLLWrapper.h"

namespace tessaline {
namespace {

TEST(DLLWrapper, ClearErrorsForAMissingLibraryOrFunction) {
    const DLLWrapper missing("/nonexistent/libcusum.so");
    EXPECT_FALSE(missing.ok());
    EXPECT_NE(missing.error().find("Cannot load the detection library /nonexistent/libcusum.so"), std::string::npos);
    EXPECT_FALSE(missing.run().ok());

    // A real library without main.
    const DLLWrapper no_main("libm.so.6");
    EXPECT_FALSE(no_main.ok());
    EXPECT_NE(no_main.error().find("has no function 'main'"), std::string::npos) << no_main.error();
}

TEST(DLLWrapper, WrapsFunctionsWithTheirDeclaration) {
    const DLLWrapper library(TESSALINE_CUSUM_LIBRARY);
    ASSERT_TRUE(library.ok()) << library.error();
    EXPECT_TRUE(library.wrap_function<int()>("main").ok());
    // Everything but main stays hidden.
    EXPECT_FALSE(library.wrap_function<int()>("_ZN9tessaline5cusum16run_library_callEv").ok());
}

}  // namespace
}  // namespace tessaline
