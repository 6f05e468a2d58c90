-- A PostgreSQL 15 stand-in for an Oracle database, for trials: the tool,
-- set to DB_SYSTEM ORACLE, writes its Oracle statements into it through
-- psqlODBC. Needs the orafce extension (Debian: postgresql-15-orafce).
-- Run as the superuser postgres:
--   psql -v ON_ERROR_STOP=1 -f vrk402zpk-postgresql.sql
-- Change the password first. vrk (LOGIN and PASS in DHWEB05S.TXT) owns the
-- table in the database vrkdb. For a login over the unix socket with that
-- password, pg_hba.conf needs, before its other "local" lines:
--   local  vrkdb  vrk  scram-sha-256
CREATE ROLE vrk LOGIN PASSWORD 'change-me';
CREATE DATABASE vrkdb OWNER vrk;
\connect vrkdb
CREATE EXTENSION orafce;
-- Oracle's answers to the two to_date calls of the tool's statements, where
-- orafce's differ: a time alone ('hh24miss') lies on the first day of the
-- current month (orafce: 1 January 1 BC), and a two-digit year ('yy') lies
-- in the current century (orafce: nearest to 2020, so 99 gives 1999).
-- Every other format, and every error, stays orafce's.
CREATE SCHEMA kfx_oracle;
CREATE FUNCTION kfx_oracle.to_date(value text, format text)
RETURNS oracle.date LANGUAGE plpgsql STABLE AS $$
DECLARE
  orafce timestamp := oracle.to_date(value, format);
BEGIN
  IF lower(format) = 'hh24miss' THEN
    RETURN date_trunc('month', localtimestamp) + orafce::time;
  ELSIF lower(format) = 'ddmmyy' AND value ~ '^[0-9]{6}$' THEN
    RETURN orafce + make_interval(years =>
      extract(year from localtimestamp)::int / 100 * 100
      + right(value, 2)::int - extract(year from orafce)::int);
  END IF;
  RETURN orafce;
END
$$;
GRANT USAGE ON SCHEMA kfx_oracle TO PUBLIC;
-- Oracle's names first, for the tool's to_date.
ALTER ROLE vrk IN DATABASE vrkdb
  SET search_path = kfx_oracle, oracle, "$user", public, pg_catalog;
CREATE SCHEMA vorkalin AUTHORIZATION vrk;
CREATE TABLE vorkalin.vrk402zpk (
  zpktrm varchar(20),
  zpkasw varchar(13),
  zpkdtm timestamp(0),
  zpkuhr timestamp(0),
  zpkles numeric(2),
  zpkzus numeric(3),
  zpklfd varchar(3),
  zpkfcd varchar(20) NULL,
  zpkmld varchar(20) NULL,
  zpkdat timestamp NULL
);
ALTER TABLE vorkalin.vrk402zpk OWNER TO vrk;
