/*
 * Registers math functions with SQLite so that SQL text on a connection can call them. Two static
 * tables pair a SQL name with a plain C++ function, and one callback per argument count serves a
 * whole table. At call time SQLite hands the callback its table entry back as user data; the
 * callback reads the arguments, runs the entry's function and stores the result or an error in the
 * statement's context.
 */
#include "core/datastore/SqlFunctions.h"

#include <sqlite3.h>

#include <cmath>
#include <numbers>
#include <string>

#include "core/datastore/SqliteConnection.h"

namespace tessaline {

namespace {

constexpr double DEG_PER_RAD = 180.0 / std::numbers::pi;

using Unary = double (*)(double);
using Binary = double (*)(double, double);

// The function pointer travels as SQLite's user data inside one of these static entries.
struct UnaryEntry {
    const char* name;
    Unary fn;
};
struct BinaryEntry {
    const char* name;
    Binary fn;
};

// false after setting the statement's error: NULL and text that is not a number are refused
// rather than read as 0.
bool read_argument(sqlite3_context* ctx, sqlite3_value* value, double& out) {
    // Text that looks like a number is converted first: '2.5' arrives as a float and passes, while
    // 'abc' stays text and fails below.
    const int type = sqlite3_value_numeric_type(value);
    if (type == SQLITE_NULL) {
        sqlite3_result_error(ctx, "NULL argument", -1);
        return false;
    }
    if (type != SQLITE_INTEGER && type != SQLITE_FLOAT) {
        sqlite3_result_error(ctx, "argument is not a number", -1);
        return false;
    }
    out = sqlite3_value_double(value);
    return true;
}

// sqrt(-1) is NaN and becomes NULL; log10(0) is minus infinity and stays a double.
void set_result(sqlite3_context* ctx, double result) {
    if (std::isnan(result)) {
        sqlite3_result_null(ctx);
    } else {
        sqlite3_result_double(ctx, result);
    }
}

void call_unary(sqlite3_context* ctx, int, sqlite3_value** argv) {
    double x = 0.0;
    if (!read_argument(ctx, argv[0], x)) return;
    set_result(ctx, static_cast<const UnaryEntry*>(sqlite3_user_data(ctx))->fn(x));
}

void call_binary(sqlite3_context* ctx, int, sqlite3_value** argv) {
    double a = 0.0;
    double b = 0.0;
    // The || stops at the first bad argument, so the error reported is that argument's.
    if (!read_argument(ctx, argv[0], a) || !read_argument(ctx, argv[1], b)) return;
    set_result(ctx, static_cast<const BinaryEntry*>(sqlite3_user_data(ctx))->fn(a, b));
}

double log10_fn(double x) {
    return std::log10(x);
}
double ln_fn(double x) {
    return std::log(x);
}
double sqrt_fn(double x) {
    return std::sqrt(x);
}
double exp_fn(double x) {
    return std::exp(x);
}
double sin_fn(double x) {
    return std::sin(x / DEG_PER_RAD);
}
double cos_fn(double x) {
    return std::cos(x / DEG_PER_RAD);
}
double tan_fn(double x) {
    return std::tan(x / DEG_PER_RAD);
}
double arcsin_fn(double x) {
    return std::asin(x) * DEG_PER_RAD;
}
double arccos_fn(double x) {
    return std::acos(x) * DEG_PER_RAD;
}
double arctan_fn(double x) {
    return std::atan(x) * DEG_PER_RAD;
}
double pow_fn(double x, double y) {
    return std::pow(x, y);
}
// y comes first, as in std::atan2: arctan2(1, 0) is 90.
double arctan2_fn(double y, double x) {
    return std::atan2(y, x) * DEG_PER_RAD;
}

const UnaryEntry UNARY[] = {
    {"log10", log10_fn},   {"log", log10_fn},     {"ln", ln_fn},   {"sqrt", sqrt_fn},
    {"sin", sin_fn},       {"cos", cos_fn},       {"tan", tan_fn}, {"arcsin", arcsin_fn},
    {"arccos", arccos_fn}, {"arctan", arctan_fn}, {"exp", exp_fn},
};
const BinaryEntry BINARY[] = {{"pow", pow_fn}, {"arctan2", arctan2_fn}};

// The callback must match the entry's type, since it casts the user data back without a check.
void add(sqlite3* db, const char* name, int n_args, const void* entry,
         void (*call)(sqlite3_context*, int, sqlite3_value**)) {
    const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
    if (sqlite3_create_function_v2(db, name, n_args, flags, const_cast<void*>(entry), call, nullptr,
                                   nullptr, nullptr) != SQLITE_OK) {
        throw SqliteError(std::string("cannot add SQL function ") + name + ": " +
                          sqlite3_errmsg(db));
    }
}

}  // namespace

void add_custom_sql_functions(SqliteConnection& conn) {
    sqlite3* db = conn.handle();
    if (db == nullptr) throw SqliteError("database connection is closed");
    // The loop variable must be a reference: SQLite keeps the entry's address as long as the
    // function is registered, and a copy would be gone after the iteration.
    for (const auto& entry : UNARY) add(db, entry.name, 1, &entry, call_unary);
    for (const auto& entry : BINARY) add(db, entry.name, 2, &entry, call_binary);
}

}  // namespace tessaline
