// The CSV reader on any bytes: a table whose columns all hold every row, or an error.
#include "FuzzSupport.h"
#include "core/common/Csv.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tessaline;
    for (char delimiter : {',', ';'}) {
        CsvReadOptions options;
        options.delimiter = delimiter;
        options.text_columns = {"id"};
        const Result<Table> table = read_csv_text(fuzz::as_text(data, size), options, "fuzz.csv");
        if (!table) continue;
        for (std::size_t c = 0; c < table->column_count(); ++c) {
            const Column& column = table->column(c);
            if (column.size() != table->row_count()) __builtin_trap();
            const std::size_t typed = column.type() == ColumnType::Int64 ? column.ints().size()
                                      : column.type() == ColumnType::Double
                                          ? column.doubles().size()
                                          : column.texts().size();
            if (typed != column.size()) __builtin_trap();
        }
        // What was read writes back and reads again.
        const std::string written = write_csv_text(*table, {delimiter});
        if (!read_csv_text(written, options, "again.csv")) __builtin_trap();
    }
    return 0;
}
