#pragma once
// Prefix operators ANY and ALL; they must wrap a SELECT (checked by the syntax validator).
#include "core/filter/LogicalUnaryPrefixOP.h"

namespace tessaline {

class RelationalUnaryPrefixOP : public LogicalUnaryPrefixOP {
  public:
    using LogicalUnaryPrefixOP::LogicalUnaryPrefixOP;
    static std::shared_ptr<RelationalUnaryPrefixOP> create(
        std::string symbol, std::optional<std::string> label = "None",
        const NodePtr& right = nullptr) {
        return create_linked<RelationalUnaryPrefixOP>(std::move(symbol), std::move(label), right);
    }
    NodePtr clone_unlinked() const override {
        return clone_op_as<RelationalUnaryPrefixOP>(symbol(), label());
    }
};

}  // namespace tessaline
