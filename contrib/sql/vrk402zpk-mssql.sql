-- The booking table VORKALIN.Vrk402Zpk on Microsoft SQL Server, for a
-- trial or staging database (the production table exists already; do not
-- run this there). Run as a sysadmin:
--   sqlcmd -S SERVER -i vrk402zpk-mssql.sql
-- Change the database name and the password first. kfx_load is the login
-- the tool uses (LOGIN and PASS in DHWEB05S.TXT): it inserts bookings and
-- reads them back (a run cut off looks its last bookings up before it goes
-- on). The tool's statements give dates as dd.mm.yy (style 4), whatever
-- the login's language.
CREATE DATABASE vrkdb;
GO
USE vrkdb;
GO
CREATE SCHEMA VORKALIN;
GO
CREATE TABLE VORKALIN.Vrk402Zpk (
  ZpkTrm varchar(20),
  ZpkAsw varchar(13),
  ZpkDtm datetime,
  ZpkUhr datetime,
  ZpkLes numeric(2),
  ZpkZus numeric(3),
  ZpkLfd varchar(3),
  ZpkFcd varchar(20) NULL,
  ZpkMld varchar(20) NULL,
  ZpkDat datetime NULL
);
GO
CREATE LOGIN kfx_load WITH PASSWORD = 'Change-me-load-1', DEFAULT_DATABASE = vrkdb;
CREATE USER kfx_load FOR LOGIN kfx_load;
GRANT SELECT, INSERT ON VORKALIN.Vrk402Zpk TO kfx_load;
GO
