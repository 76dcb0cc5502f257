#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "core/detection/DLLWrapper.h"
#include "support/TestSupport.h"

namespace tessaline {
namespace {

TEST(DLLWrapper, FailuresCarryTheirReason) {
    const auto missing = DLLWrapper::load("/nonexistent/libcusum.so");
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.error().find("Cannot load the detection library /nonexistent/libcusum.so"),
              std::string::npos);

    // A real library without main.
    const auto no_main = DLLWrapper::load("libm.so.6");
    ASSERT_FALSE(no_main.ok());
    EXPECT_NE(no_main.error().find("has no function 'main'"), std::string::npos) << no_main.error();
}

TEST(DLLWrapper, WrapsFunctionsWithTheirDeclaration) {
    const auto library = DLLWrapper::load(TESSALINE_CUSUM_LIBRARY);
    ASSERT_TRUE(library.ok()) << library.error();
    EXPECT_TRUE(library->wrap_function<int()>("main").ok());
    // Everything but main stays hidden.
    EXPECT_TRUE(
        test::fails_with(library->wrap_function<int()>("_ZN9tessaline5cusum16run_library_callEv"),
                         "has no function '_ZN9tessaline5cusum16run_library_callEv'"));
}

TEST(DLLWrapper, RunsInAFolderWithoutMovingTheProcess) {
    const auto library = DLLWrapper::load(TESSALINE_CUSUM_LIBRARY);
    ASSERT_TRUE(library.ok()) << library.error();
    const auto before = std::filesystem::current_path();
    const auto empty =
        std::filesystem::temp_directory_path() / ("dllwrapper_" + std::to_string(::getpid()));
    std::filesystem::create_directories(empty);
    // No configs/ there: the library cannot open its settings (code 3), and this process's
    // working directory is untouched.
    const auto code = library->run_in_directory(empty);
    ASSERT_TRUE(code.ok()) << code.error();
    EXPECT_EQ(*code, 3);
    EXPECT_EQ(std::filesystem::current_path(), before);
    EXPECT_TRUE(test::fails_with(library->run_in_directory(empty / "missing"),
                                 "cannot enter the run folder"));
    std::filesystem::remove_all(empty);
}

}  // namespace
}  // namespace tessaline
