// Tables and columns the game gained after its first schema, in the order they came: each
// statement is one migration step (game.cpp), so the list only ever grows at its end. The
// step that keys SQLite's tables by their primary keys came after the eleventh; a table
// added here is a rowid table on SQLite unless its own statement says WITHOUT ROWID in a
// step of SQLite's own.
// Written for SQLite and PostgreSQL alike.
#pragma once

namespace hs::service {

inline constexpr const char* kSchemaAdditions[] = {
    // Broadcasts, written in the transaction of the command that raised them; every
    // service process on the database sends each one to its own plug-ins once. Ids are
    // given in commit order (the highest plus one, under the transaction's isolation).
    "CREATE TABLE IF NOT EXISTS outbox (id BIGINT PRIMARY KEY, message TEXT NOT NULL)",
    // When each bank deposit began to earn its next whole day of interest (seconds since
    // 1970); a member without a row carries over from players.bank_day (that midnight).
    "CREATE TABLE IF NOT EXISTS bank_terms (member TEXT PRIMARY KEY, since BIGINT NOT NULL)",
    // The last command of each member in each group and the robot it came from, to
    // play a message once when several robots of the group forward it.
    "CREATE TABLE IF NOT EXISTS recent_commands (grp TEXT NOT NULL, member TEXT NOT NULL,"
    " text TEXT NOT NULL, robot TEXT NOT NULL, at BIGINT NOT NULL, PRIMARY KEY (grp, member, "
    "text))",
    // Stamina for fights: the points at `at`, more coming back with time.
    "CREATE TABLE IF NOT EXISTS stamina (member TEXT PRIMARY KEY, points BIGINT NOT NULL,"
    " at BIGINT NOT NULL)",
    // Coins monsters paid each member on its last day of fighting.
    "CREATE TABLE IF NOT EXISTS daily_rewards (member TEXT PRIMARY KEY, day BIGINT NOT NULL,"
    " coins BIGINT NOT NULL)",
    // What each member gave to a clan: its funds go back to the givers when it ends.
    "CREATE TABLE IF NOT EXISTS clan_donations (clan TEXT NOT NULL, member TEXT NOT NULL,"
    " amount BIGINT NOT NULL, PRIMARY KEY (clan, member))",
    // Marriages, one row each way, and the proposals waiting for their answer.
    "CREATE TABLE IF NOT EXISTS marriages (member TEXT PRIMARY KEY, spouse TEXT NOT NULL,"
    " since BIGINT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS proposals (target TEXT PRIMARY KEY, proposer TEXT NOT NULL,"
    " until BIGINT NOT NULL)",
    // Red packets: the coins and shares left, who took one already.
    "CREATE TABLE IF NOT EXISTS red_packets (id BIGINT PRIMARY KEY, grp TEXT NOT NULL,"
    " sender TEXT NOT NULL, coins BIGINT NOT NULL CHECK (coins >= 0), shares BIGINT NOT NULL,"
    " until BIGINT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS red_packet_takers (id BIGINT NOT NULL, member TEXT NOT NULL,"
    " PRIMARY KEY (id, member))",
    "CREATE TABLE IF NOT EXISTS experience (member TEXT PRIMARY KEY, exp BIGINT NOT NULL)",
};

}  // namespace hs::service
