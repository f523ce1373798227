#!/usr/bin/env bash
# ktvschema local CONNECTION on the PostgreSQL server of the test run (label pg): the tables made
# once, all or none, a second time refused with nothing changed; a server refused as a master; a
# password in the string refused without being shown. Skipped (77) without a server.
#   test_ktvschema_pg.sh KTVSCHEMA
set -euo pipefail
schema=$1
if [ -z "${PGHOST:-}${PGPORT:-}${PGSERVICE:-}" ] || ! pg_isready -q -d postgres; then
    echo "SKIPPED: no PostgreSQL server for this test (scripts/test.sh runs it inside pg_virtualenv)"
    exit 77
fi
fail() { echo "FAIL: $*" >&2; exit 1; }
db="corvena_schema_$$"
psql -q -d postgres -c "create database $db encoding 'UTF8' template template0"
trap 'psql -q -d postgres -c "drop database if exists $db with (force)"' EXIT

out=$("$schema" local "postgresql:///$db")
[[ "$out" == "created local database postgresql://"*"/$db" ]] || fail "first run said: $out"
tables=$(psql -Atq -d "$db" -c "select string_agg(tablename, ' ' order by tablename) from pg_tables where schemaname = 'public'")
[ "$tables" = "discos discotypes languages songs songtypes" ] || fail "tables: $tables"
psql -q -d "$db" -c "insert into Languages (LanguageName) values ('English')"
if err=$("$schema" local "dbname=$db" 2>&1); then fail "made the tables twice"; fi
[[ "$err" == *"has tables of a song database already"* ]] || fail "second run said: $err"
[ "$(psql -Atq -d "$db" -c "select count(*) from Languages where LanguageName = 'ENGLISH'")" = 1 ] \
    || fail "the second run changed the tables, or text is not case-blind"

if err=$("$schema" master "postgresql:///$db" 2>&1); then fail "made a master on a server"; fi
[[ "$err" == *"a master catalogue is a file"* ]] || fail "master said: $err"
if err=$("$schema" local "postgresql://postgres:s3cret@localhost/$db" 2>&1); then fail "took a password"; fi
[[ "$err" == *"holds a password"* && "$err" != *s3cret* ]] || fail "password said: $err"
echo "ok"
