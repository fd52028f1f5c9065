/* Audit objects of an operational database: the two tables, their generators, the event that
   announces new audit rows and the procedure every transfer worker calls when it connects.
   Run with isql-fb on an existing database:  isql-fb -i sql/operational.sql <database>  */

SET SQL DIALECT 3;

INPUT 'audit-tables.sql';

/* Field rows belong to their header: deleting a header at the source takes its field rows. */
ALTER TABLE KOVRA_LOG_CAMPOS ADD CONSTRAINT FK_KOVRA_LOG_CAMPOS_LOG
  FOREIGN KEY (ID_KOVRA_LOG) REFERENCES KOVRA_LOG (ID) ON DELETE CASCADE;
CREATE INDEX IX_KOVRA_LOG_CAMPOS_ID ON KOVRA_LOG_CAMPOS (ID);

CREATE SEQUENCE GEN_KOVRA_LOG_ID;
CREATE SEQUENCE GEN_KOVRA_LOG_CAMPOS_ID;

SET TERM ^ ;

CREATE TRIGGER KOVRA_LOG_BI FOR KOVRA_LOG ACTIVE BEFORE INSERT POSITION 0
AS
BEGIN
  IF (NEW.ID IS NULL) THEN
    NEW.ID = NEXT VALUE FOR GEN_KOVRA_LOG_ID;
END^

/* The event reaches listeners when the inserting transaction commits, once per commit
   however many rows it inserted. */
CREATE TRIGGER KOVRA_LOG_AI FOR KOVRA_LOG ACTIVE AFTER INSERT POSITION 0
AS
BEGIN
  POST_EVENT 'EVT_INS_KOVRA_LOG';
END^

CREATE TRIGGER KOVRA_LOG_CAMPOS_BI FOR KOVRA_LOG_CAMPOS ACTIVE BEFORE INSERT POSITION 0
AS
BEGIN
  IF (NEW.ID IS NULL) THEN
    NEW.ID = NEXT VALUE FOR GEN_KOVRA_LOG_CAMPOS_ID;
END^

/* Remembers who works on this attachment, as the business application does for its own users. */
CREATE PROCEDURE REGISTRAR_USUARIO (ID_USUARIO INTEGER, CODEMPRESA INTEGER, USUARIO VARCHAR(60))
AS
BEGIN
  RDB$SET_CONTEXT('USER_SESSION', 'KOVRA_ID_USUARIO', ID_USUARIO);
  RDB$SET_CONTEXT('USER_SESSION', 'KOVRA_CODEMPRESA', CODEMPRESA);
  RDB$SET_CONTEXT('USER_SESSION', 'KOVRA_USUARIO', USUARIO);
END^

SET TERM ; ^

COMMIT;
