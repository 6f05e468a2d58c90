-- The booking table VORKALIN.Vrk402Zpk on Oracle, for a trial or staging
-- database (the production table exists already; do not run this there).
-- Run as a DBA in SQL*Plus or SQLcl:  @vrk402zpk-oracle.sql
-- Change the two passwords first. VORKALIN owns the table; KFX_LOAD is the
-- account the tool logs in with (LOGIN and PASS in DHWEB05S.TXT): it
-- inserts bookings and reads them back (a run cut off looks its last
-- bookings up before it goes on).
CREATE USER vorkalin IDENTIFIED BY "change-me-owner"
  QUOTA UNLIMITED ON users;
CREATE TABLE vorkalin.vrk402zpk (
  zpktrm VARCHAR2(20),
  zpkasw VARCHAR2(13),
  zpkdtm DATE,
  zpkuhr DATE,
  zpkles NUMBER(2),
  zpkzus NUMBER(3),
  zpklfd VARCHAR2(3),
  zpkfcd VARCHAR2(20) NULL,
  zpkmld VARCHAR2(20) NULL,
  zpkdat DATE NULL
);
CREATE USER kfx_load IDENTIFIED BY "change-me-load";
GRANT CREATE SESSION TO kfx_load;
GRANT SELECT, INSERT ON vorkalin.vrk402zpk TO kfx_load;
