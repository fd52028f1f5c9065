/* Audit tables of a log database, which receives the rows copied from its operational database.
   IDs are the operational ones; the keys make a row copied twice fail instead of doubling.
   Run with isql-fb on an existing database:  isql-fb -i sql/log.sql <database>  */

SET SQL DIALECT 3;

INPUT 'audit-tables.sql';

ALTER TABLE KOVRA_LOG_CAMPOS ADD CONSTRAINT PK_KOVRA_LOG_CAMPOS PRIMARY KEY (ID);
ALTER TABLE KOVRA_LOG_CAMPOS ADD CONSTRAINT FK_KOVRA_LOG_CAMPOS_LOG
  FOREIGN KEY (ID_KOVRA_LOG) REFERENCES KOVRA_LOG (ID);

COMMIT;
