#pragma once
// The scalar SQL functions added to every connection a dataset holds: log10/log (base 10), ln,
// sqrt, exp, pow, and trigonometry in degrees. Results are doubles; a NaN result is NULL; a
// NULL or non-numeric argument fails the statement.
namespace tessaline {

class SqliteConnection;

void add_custom_sql_functions(SqliteConnection& conn);

}  // namespace tessaline
