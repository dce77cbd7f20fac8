// Helpers of the rule tests: tables of values with the outcome each must give.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>

#include "uTQValidateStrategy.h"
#include "uTQXml.h"

namespace datachecktest {

// A value and what the rule must say about it.
struct Outcome {
    const char *value;
    bool passes;
    const char *message;
    const char *factor;
    const char *repair;
};

// Validates each value on node and checks the result, message, factor and repair text.
inline void expectOutcomes(IValidateStrategy &rule, const TDomNode &node, std::initializer_list<Outcome> cases)
{
    for (const Outcome &c : cases) {
        SCOPED_TRACE(c.value);
        rule.SetValue(QString::fromUtf8(c.value));
        rule.SetNode(node);
        EXPECT_EQ(rule.Validate(), c.passes);
        EXPECT_EQ(rule.GetMessage(), QString::fromUtf8(c.message));
        EXPECT_EQ(rule.GetFactor(), QString::fromUtf8(c.factor));
        EXPECT_EQ(rule.GetRepair(), QString::fromUtf8(c.repair));
    }
}

} // namespace datachecktest
