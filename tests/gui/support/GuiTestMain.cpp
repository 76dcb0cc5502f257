// One application object for every GUI test, on the offscreen platform unless told otherwise.
#include <gtest/gtest.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/null_sink.h>

#include <cstdlib>
#include <memory>

#include "core/common/Logging.h"
#include "core/datastore/DBEventDataSetBase.h"
#include "gui/app/TessalineApplication.h"

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    tessaline::TessalineApplication application(argc, argv);
    // Trace records would otherwise go to standard output through FakeLog.
    tessaline::set_program_logger(
        std::make_shared<spdlog::logger>("quiet", std::make_shared<spdlog::sinks::null_sink_st>()));
    // Tests run in scratch working directories; the schema files stay those of the stage.
    tessaline::set_schema_config_dir(TESSALINE_STAGE_DIR
                                     "/share/tessaline/modules/db_datamanager/configs");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
