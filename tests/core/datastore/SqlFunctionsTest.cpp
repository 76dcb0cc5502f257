/*
 * Checks the math functions that add_custom_sql_functions adds to a SQLite connection, by running
 * one-line SELECT statements on an in-memory database. Results fall into three groups: a number,
 * NULL where the mathematics gives no number, and a failed statement where an argument is NULL or
 * not numeric.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/datastore/SqlFunctions.h"
#include "core/datastore/SqliteConnection.h"

namespace tessaline {
namespace {

// Functions belong to one connection in SQLite, so they are registered on each new one.
std::shared_ptr<SqliteConnection> connection() {
    auto conn = SqliteConnection::open(":memory:");
    EXPECT_TRUE(conn.ok());
    add_custom_sql_functions(*conn.value());
    return conn.value();
}

TEST(SqlFunctions, ValuesFollowTheProgramsRules) {
    struct Case {
        const char* expression;
        double expected;
    };
    // Angles are in degrees both ways, and log is base 10 while ln is the natural one. arctan2
    // takes y first: (0, -1) points along negative x and gives 180.
    const Case cases[] = {
        {"log(100)", 2.0},
        {"log10(1000)", 3.0},
        {"ln(1)", 0.0},
        {"sqrt(16)", 4.0},
        {"exp(0)", 1.0},
        {"sin(90)", 1.0},
        {"cos(180)", -1.0},
        {"tan(45)", 1.0},
        {"arcsin(1)", 90.0},
        {"arccos(0)", 90.0},
        {"arctan(1)", 45.0},
        {"pow(2, 10)", 1024.0},
        {"arctan2(1, 1)", 45.0},
        {"arctan2(0, -1)", 180.0},
        {"arctan2(-1, 0)", -90.0},
        {"log(0)", -std::numeric_limits<double>::infinity()},
    };
    auto conn = connection();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expression);
        const Table result = conn->query_table(std::string("SELECT ") + c.expression);
        ASSERT_EQ(result.row_count(), 1u);
        ASSERT_FALSE(result.column(0).is_null(0));
        // Infinity needs plain equality, since EXPECT_NEAR would subtract two infinities, get NaN
        // and fail.
        if (std::isinf(c.expected)) {
            EXPECT_EQ(result.column(0).as_double(0), c.expected);
        } else {
            EXPECT_NEAR(result.column(0).as_double(0), c.expected, 1e-12);
        }
    }
}

// Arguments outside a function's domain give NaN, which SQLite turns into NULL when it is returned
// as a result. The statement itself still succeeds.
TEST(SqlFunctions, NotANumberBecomesNull) {
    auto conn = connection();
    for (const char* expression : {"log(-1)", "ln(-1)", "sqrt(-4)", "arcsin(2)", "arccos(-3)"}) {
        SCOPED_TRACE(expression);
        const Table result = conn->query_table(std::string("SELECT ") + expression);
        EXPECT_TRUE(result.column(0).is_null(0));
    }
}

// Unlike many SQL functions, these do not pass NULL through: the whole statement fails with
// SqliteError.
TEST(SqlFunctions, NullOrTextArgumentFailsTheStatement) {
    auto conn = connection();
    for (const char* expression :
         {"log(NULL)", "pow(2, NULL)", "arctan2(NULL, 1)", "sqrt('abc')"}) {
        SCOPED_TRACE(expression);
        EXPECT_THROW(conn->query_table(std::string("SELECT ") + expression), SqliteError);
    }
    // Numeric text is a number.
    EXPECT_NEAR(conn->query_table("SELECT sqrt('9')").column(0).as_double(0), 3.0, 1e-12);
}

}  // namespace
}  // namespace tessaline
