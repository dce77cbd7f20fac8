// Seeded random sequences of composing through the test input method: the words a sequence types
// and the rounds it runs under both ways of ending a composition on reset. KORVEL_COMPOSE_SEED
// replays a run, KORVEL_COMPOSE_ROUNDS sets its number of sequences.
#pragma once

#include <QString>
#include <QStringList>
#include <gtest/gtest.h>
#include <random>

#include "KanaInputMethod.h"

namespace korvel::test {

// Words as typed (without the key that commits them) and as the input method shows them.
struct TComposedWord {
    const char *keys;
    const char *shown;
};
inline constexpr TComposedWord kComposedWords[] = {
    {"aoki", "あおき"}, {"yamada{Space}", "山田"}, {"kanri", "かんり"}, {"tesuto{F7}", "テスト"}, {"hashi{Space}", "橋"},
};

// Runs `round(random, log)` for each reset mode and `defaultRounds` seeds (KORVEL_COMPOSE_ROUNDS
// overrides), each round under a trace that names the seeds to replay the run or the round
// alone; stops at the first round that fails. `round` opens its own form.
template <class Round>
void RunComposeRounds(int defaultRounds, Round round)
{
    bool ok = false;
    const quint64 given = qEnvironmentVariable("KORVEL_COMPOSE_SEED").toULongLong(&ok);
    const quint64 seed = ok ? given : std::random_device{}();
    const int asked = qEnvironmentVariableIntValue("KORVEL_COMPOSE_ROUNDS");
    const int rounds = asked > 0 ? asked : defaultRounds;
    for (const TKanaResetMode &mode : kKanaResetModes) {
        for (int i = 0; i < rounds; ++i) {
            const quint64 roundSeed = seed + quint64(i);
            SCOPED_TRACE(QStringLiteral("%1, KORVEL_COMPOSE_SEED=%2 (round %3; this round alone: KORVEL_COMPOSE_SEED=%4 "
                                        "KORVEL_COMPOSE_ROUNDS=1)")
                             .arg(QString::fromLatin1(mode.name))
                             .arg(seed)
                             .arg(i)
                             .arg(roundSeed)
                             .toStdString());
            SetKanaDelivery(mode.delivery);
            std::mt19937_64 random(roundSeed);
            QStringList log;
            round(random, log);
            if (::testing::Test::HasFailure())
                return;
        }
    }
}

} // namespace korvel::test
