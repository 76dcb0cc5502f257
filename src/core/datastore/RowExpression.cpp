#include "core/datastore/RowExpression.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>
#include <optional>
#include <stdexcept>

#include "core/common/NumberFormat.h"
#include "core/common/StringUtils.h"

namespace tessaline {

// Number and Column are leaves, Neg and Not use the left child only, and the rest use both. eval
// relies on this: an operator it does not list by name is treated as having two children.
enum class Op {
    Number,
    Column,
    Neg,
    Not,
    Or,
    And,
    Lt,
    Le,
    Gt,
    Ge,
    Eq,
    Ne,
    Add,
    Sub,
    Mul,
    Div,
    Mod,
    Pow
};

// The parser links nodes through pointers to const, so a finished subtree is not modified and can
// be shared.
struct RowExpression::Node {
    Op op = Op::Number;
    double number = 0.0;
    std::string column;
    std::shared_ptr<const Node> left;
    std::shared_ptr<const Node> right;
};

namespace {

using NodePtr = std::shared_ptr<const RowExpression::Node>;

struct ParseError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Token {
    enum Kind { Number, Name, Symbol, End } kind = End;
    std::string text;
    double number = 0.0;
    std::size_t position = 0;
};

std::string lower(std::string text) {
    return ascii_lower(text);
}

std::vector<Token> tokenize(std::string_view text) {
    // The first match wins, so two-character symbols must stand before their one-character
    // prefixes. With "<" first, "a<=3" would be cut into "<" and "=" and fail to parse.
    static const char* const SYMBOLS[] = {"**", "<=", ">=", "==", "!=", "<>", "&&", "||", "<", ">",
                                          "=",  "+",  "-",  "*",  "/",  "%",  "(",  ")",  "!"};
    std::vector<Token> tokens;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (std::isspace(c)) {
            ++i;
            continue;
        }
        Token token;
        token.position = i;
        // A dot starts a number only when a digit follows, so ".5" is a number while a lone "." is
        // an unexpected character.
        if (std::isdigit(c) || (c == '.' && i + 1 < text.size() &&
                                std::isdigit(static_cast<unsigned char>(text[i + 1])))) {
            std::size_t j = i;
            // Takes any run of digits and dots, so "1.2.3" reaches parse_double as one piece
            // instead of being split into two numbers.
            while (j < text.size() &&
                   (std::isdigit(static_cast<unsigned char>(text[j])) || text[j] == '.')) {
                ++j;
            }
            if (j < text.size() && (text[j] == 'e' || text[j] == 'E')) {
                std::size_t k = j + 1;
                if (k < text.size() && (text[k] == '+' || text[k] == '-')) ++k;
                // The exponent is consumed only if it has a digit. In "3e+x" the number ends after
                // 3, and "e" starts a name.
                if (k < text.size() && std::isdigit(static_cast<unsigned char>(text[k]))) {
                    while (k < text.size() && std::isdigit(static_cast<unsigned char>(text[k]))) {
                        ++k;
                    }
                    j = k;
                }
            }
            const auto value = parse_double(text.substr(i, j - i));
            if (!value) {
                throw ParseError("bad number '" + std::string(text.substr(i, j - i)) +
                                 "' at position " + std::to_string(i));
            }
            token.kind = Token::Number;
            token.number = *value;
            token.text = std::string(text.substr(i, j - i));
            i = j;
        } else if (std::isalpha(c) || c == '_') {
            std::size_t j = i;
            while (j < text.size() &&
                   (std::isalnum(static_cast<unsigned char>(text[j])) || text[j] == '_')) {
                ++j;
            }
            token.kind = Token::Name;
            token.text = std::string(text.substr(i, j - i));
            i = j;
        } else {
            bool matched = false;
            for (const char* symbol : SYMBOLS) {
                const std::string_view s{symbol};
                if (text.substr(i, s.size()) == s) {
                    token.kind = Token::Symbol;
                    token.text = std::string(s);
                    i += s.size();
                    matched = true;
                    break;
                }
            }
            if (!matched) {
                throw ParseError("unexpected character '" + std::string(1, text[i]) +
                                 "' at position " + std::to_string(i));
            }
        }
        tokens.push_back(std::move(token));
    }
    // The closing End token lets peek read without a bounds check: the parser steps past numbers,
    // names and symbols, but not past End.
    Token end;
    end.position = text.size();
    tokens.push_back(end);
    return tokens;
}

// From loosest to tightest the levels are or, and, not, comparison, sum, product, sign, power.
// Each method parses the next tighter level first and then looks for its own operators.
class Parser {
  public:
    explicit Parser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

    NodePtr parse_all() {
        if (peek().kind == Token::End) throw ParseError("empty expression");
        NodePtr root = parse_or();
        // Leftover tokens are an error, so "a > 1 b" is refused instead of being read as "a > 1".
        if (peek().kind != Token::End) throw unexpected();
        return root;
    }

  private:
    const Token& peek() const { return tokens_[pos_]; }
    // Consumes the token only on a match and then reports which symbol it was; otherwise the
    // position and `which` stay unchanged.
    bool accept_symbol(std::initializer_list<const char*> symbols, std::string& which) {
        const Token& t = peek();
        if (t.kind != Token::Symbol) return false;
        for (const char* s : symbols) {
            if (t.text == s) {
                which = t.text;
                ++pos_;
                return true;
            }
        }
        return false;
    }
    bool accept_word(const char* word) {
        const Token& t = peek();
        // Keywords match in any letter case, so "AND" works like "and". The word passed in must be
        // lower case.
        if (t.kind == Token::Name && lower(t.text) == word) {
            ++pos_;
            return true;
        }
        return false;
    }
    ParseError unexpected() const {
        const Token& t = peek();
        if (t.kind == Token::End) return ParseError("unexpected end of expression");
        return ParseError("unexpected '" + t.text + "' at position " + std::to_string(t.position));
    }
    static NodePtr make(Op op, NodePtr left, NodePtr right = nullptr) {
        auto node = std::make_shared<RowExpression::Node>();
        node->op = op;
        node->left = std::move(left);
        node->right = std::move(right);
        return node;
    }

    // Nesting limit: hostile input ("((((..." or "not not not ...") must not exhaust the stack.
    struct DepthGuard {
        explicit DepthGuard(int& depth) : depth_(depth) {
            // The guard sits in parse_or, parse_not and parse_unary, so each parenthesis costs
            // three levels: 65 nested ones around a plain operand reach 198 and pass, 66 reach 201
            // and fail. A throw here skips the destructor and leaves the count raised, which does
            // not matter because the exception ends the parse.
            if (++depth_ > MAX_DEPTH) throw ParseError("expression nested too deeply");
        }
        ~DepthGuard() { --depth_; }
        int& depth_;
    };
    static constexpr int MAX_DEPTH = 200;

    NodePtr parse_or() {
        DepthGuard guard(depth_);
        NodePtr left = parse_and();
        std::string s;
        while (accept_word("or") || accept_symbol({"||"}, s))
            left = make(Op::Or, left, parse_and());
        return left;
    }
    NodePtr parse_and() {
        NodePtr left = parse_not();
        std::string s;
        while (accept_word("and") || accept_symbol({"&&"}, s)) {
            left = make(Op::And, left, parse_not());
        }
        return left;
    }
    NodePtr parse_not() {
        DepthGuard guard(depth_);
        std::string s;
        // Binds looser than a comparison, so "not a < 5" means not (a < 5), and "!" behaves the
        // same way.
        if (accept_word("not") || accept_symbol({"!"}, s)) return make(Op::Not, parse_not());
        return parse_compare();
    }
    NodePtr parse_compare() {
        NodePtr left = parse_sum();
        std::string s;
        // At most one comparison is taken, without a loop: in "1 < a < 5" the second "<" is left
        // over and reported as unexpected.
        if (accept_symbol({"<=", ">=", "==", "!=", "<>", "<", ">", "="}, s)) {
            const Op op = s == "<"                   ? Op::Lt
                          : s == "<="                ? Op::Le
                          : s == ">"                 ? Op::Gt
                          : s == ">="                ? Op::Ge
                          : (s == "!=" || s == "<>") ? Op::Ne
                                                     : Op::Eq;
            left = make(op, left, parse_sum());
        }
        return left;
    }
    NodePtr parse_sum() {
        NodePtr left = parse_product();
        std::string s;
        while (accept_symbol({"+", "-"}, s)) {
            // Wrapping the tree so far as the left child groups from the left: 10 - 4 - 3 is (10 -
            // 4) - 3 = 3.
            left = make(s == "+" ? Op::Add : Op::Sub, left, parse_product());
        }
        return left;
    }
    NodePtr parse_product() {
        NodePtr left = parse_unary();
        std::string s;
        while (accept_symbol({"*", "/", "%"}, s)) {
            // The three operators share one level and also group from the left, so 7 % 4 * 2 is 3
            // * 2 = 6.
            left = make(s == "*" ? Op::Mul : s == "/" ? Op::Div : Op::Mod, left, parse_unary());
        }
        return left;
    }
    NodePtr parse_unary() {
        DepthGuard guard(depth_);
        std::string s;
        if (accept_symbol({"-", "+"}, s)) {
            NodePtr operand = parse_unary();
            return s == "-" ? make(Op::Neg, operand) : operand;
        }
        return parse_power();
    }
    NodePtr parse_power() {
        NodePtr base = parse_primary();
        std::string s;
        // The exponent goes back through parse_unary, which allows 2 ** -1 and groups from the
        // right: 2 ** 3 ** 2 is 2 ** 9 = 512. The sign is parsed outside the power, so -2 ** 2 is
        // -4.
        if (accept_symbol({"**"}, s)) return make(Op::Pow, base, parse_unary());
        return base;
    }
    NodePtr parse_primary() {
        const Token t = peek();
        std::string s;
        if (t.kind == Token::Number) {
            ++pos_;
            auto node = std::make_shared<RowExpression::Node>();
            node->op = Op::Number;
            node->number = t.number;
            return node;
        }
        if (t.kind == Token::Name) {
            const std::string word = lower(t.text);
            // An operator word cannot be an operand, so a column with such a name cannot be
            // referred to.
            if (word == "and" || word == "or" || word == "not") throw unexpected();
            ++pos_;
            auto node = std::make_shared<RowExpression::Node>();
            node->op = Op::Column;
            // Keeps the spelling as typed; only the keyword test above used the lower-case form.
            node->column = t.text;
            return node;
        }
        if (accept_symbol({"("}, s)) {
            NodePtr inner = parse_or();
            if (!accept_symbol({")"}, s)) throw unexpected();
            return inner;
        }
        throw unexpected();
    }

    std::vector<Token> tokens_;
    std::size_t pos_ = 0;
    int depth_ = 0;
};

void collect_columns(const RowExpression::Node& node, std::vector<std::string>& out) {
    // Lists each name once, in order of first use from left to right, so "b > a and b < 9" gives
    // b, a.
    if (node.op == Op::Column && std::find(out.begin(), out.end(), node.column) == out.end()) {
        out.push_back(node.column);
    }
    if (node.left) collect_columns(*node.left, out);
    if (node.right) collect_columns(*node.right, out);
}

// NaN counts as false, so a row whose result is undefined is not selected.
bool truth(double v) {
    return !std::isnan(v) && v != 0.0;
}

// Logic and comparisons give 1.0 or 0.0, so their results can be used in arithmetic: (a > 1) + (b
// > 1) counts how many hold. With a NaN operand each comparison is false except !=, which is true.
double apply(Op op, double a, double b) {
    switch (op) {
        case Op::Or:
            return (truth(a) || truth(b)) ? 1.0 : 0.0;
        case Op::And:
            return (truth(a) && truth(b)) ? 1.0 : 0.0;
        case Op::Lt:
            return a < b ? 1.0 : 0.0;
        case Op::Le:
            return a <= b ? 1.0 : 0.0;
        case Op::Gt:
            return a > b ? 1.0 : 0.0;
        case Op::Ge:
            return a >= b ? 1.0 : 0.0;
        case Op::Eq:
            return a == b ? 1.0 : 0.0;
        case Op::Ne:
            return a != b ? 1.0 : 0.0;
        case Op::Add:
            return a + b;
        case Op::Sub:
            return a - b;
        case Op::Mul:
            return a * b;
        case Op::Div:
            return a / b;
        case Op::Mod:
            // The result takes the sign of the left operand: -7 % 3 is -1, not 2.
            return std::fmod(a, b);
        case Op::Pow:
            return std::pow(a, b);
        default:
            return std::nan("");
    }
}

// Evaluates a whole column at a time, so a million rows cost one pass per node.
std::vector<double> eval(const RowExpression::Node& node, const Table& table, std::size_t rows) {
    switch (node.op) {
        case Op::Number:
            return std::vector<double>(rows, node.number);
        case Op::Column: {
            const Column& column = table.column(node.column);
            std::vector<double> out(rows);
            for (std::size_t r = 0; r < rows; ++r) out[r] = column.as_double(r);
            return out;
        }
        case Op::Neg:
        case Op::Not: {
            std::vector<double> v = eval(*node.left, table, rows);
            // Since NaN is not true, Not turns it into 1.0, while Neg leaves it NaN.
            for (double& x : v) x = node.op == Op::Neg ? -x : (truth(x) ? 0.0 : 1.0);
            return v;
        }
        default: {
            // Both sides are computed for all rows, even for and/or, since rows are not handled
            // one at a time. The left vector is overwritten with the result, which saves an
            // allocation per node.
            std::vector<double> a = eval(*node.left, table, rows);
            const std::vector<double> b = eval(*node.right, table, rows);
            for (std::size_t r = 0; r < rows; ++r) a[r] = apply(node.op, a[r], b[r]);
            return a;
        }
    }
}

}  // namespace

Result<RowExpression> RowExpression::parse(std::string_view text) {
    try {
        RowExpression expression;
        // Both steps can throw ParseError, so they share the try block; other exceptions pass
        // through to the caller.
        expression.root_ = Parser(tokenize(text)).parse_all();
        return expression;
    } catch (const ParseError& e) {
        return Result<RowExpression>::failure(e.what());
    }
}

std::vector<std::string> RowExpression::column_names() const {
    std::vector<std::string> out;
    if (root_) collect_columns(*root_, out);
    return out;
}

Result<std::vector<std::uint8_t>> RowExpression::evaluate(const Table& table) const {
    using R = Result<std::vector<std::uint8_t>>;
    if (!root_) return R::failure("empty expression");
    // eval looks up columns without checks of its own, so missing and text columns are refused
    // here, before any values are computed.
    for (const std::string& name : column_names()) {
        if (!table.has_column(name)) return R::failure("unknown column '" + name + "'");
        if (table.column(name).type() == ColumnType::Text) {
            return R::failure("column '" + name + "' is not numeric");
        }
    }
    const std::size_t rows = table.row_count();
    const std::vector<double> values = eval(*root_, table, rows);
    std::vector<std::uint8_t> selected(rows);
    // A bare number or column also works as a condition: any value other than zero and NaN selects
    // the row. The result has one 0 or 1 per table row, in row order.
    for (std::size_t r = 0; r < rows; ++r) selected[r] = truth(values[r]) ? 1 : 0;
    return selected;
}

}  // namespace tessaline
