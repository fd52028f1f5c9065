/* The two audit tables, as both the operational and the log database hold them.
   Run by operational.sql and log.sql; not meant to be run alone. */

CREATE TABLE KOVRA_LOG (
  ID          INTEGER NOT NULL,
  TABELA      VARCHAR(60),
  ID_USUARIO  INTEGER,
  USUARIO     VARCHAR(60),
  DATA        TIMESTAMP,
  TIPOEVENTO  VARCHAR(20),
  CODEMPRESA  INTEGER,
  OBSERVACAO  VARCHAR(500),
  CHAVE       VARCHAR(200),
  CONSTRAINT PK_KOVRA_LOG PRIMARY KEY (ID)
);

CREATE TABLE KOVRA_LOG_CAMPOS (
  ID            INTEGER NOT NULL,
  ID_KOVRA_LOG  INTEGER NOT NULL,
  CAMPO         VARCHAR(60),
  CHAVE         VARCHAR(200),
  OLDVALUE      VARCHAR(1000),
  NEWVALUE      VARCHAR(1000),
  TIPOCAMPO     VARCHAR(20)
);
