#pragma once
// Every filter node class, for the code that makes or inspects nodes of any kind.
#include "core/filter/ArithmeticBinaryOP.h"
#include "core/filter/ComparisonBinaryOP.h"
#include "core/filter/CustomAtomicOP.h"
#include "core/filter/LogicalBinaryOP.h"
#include "core/filter/NumericAtomicOP.h"
#include "core/filter/RelationalUnaryPrefixOP.h"
#include "core/filter/SelectOP.h"
#include "core/filter/VariableAtomicOP.h"
