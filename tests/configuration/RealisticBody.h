#pragma once

#include <string>

namespace kovra::test {

// A complete configuration file as the sibling tools on Windows write it, every section present,
// without its declaration line. Given here in UTF-8; the tests turn it into the bytes of the
// encoding they declare. Passwords: "Sêñha#2024", "logPass!", "proxy-Ç1" (base64 of their
// ISO 8859-1 bytes, computed apart from this code).
inline const std::string RealisticBody = R"(<configuracao>
  <caminhoAplicativos>C:\Kovra\Aplicativos\</caminhoAplicativos>
  <caminhoServidor>\\SERVIDOR\Kovra\</caminhoServidor>
  <caminhoLog>C:\Kovra\Log Transferência\</caminhoLog>
  <cnpjEmpresa>12.345.678/0001-90</cnpjEmpresa>
  <bancos>
    <observacao>lista revisada em março</observacao>
    <banco>
      <hostName>192.168.0.10</hostName>
      <dataBase>C:\Dados\ESTOQUE.FDB</dataBase>
      <userName>SYSDBA</userName>
      <password>U+rxaGEjMjAyNA==</password>
      <charset>WIN1252</charset>
      <role>GERENTE</role>
      <port>3050</port>
      <caminho>C:\Backup\Estoque\</caminho>
      <descricao>Estoque São Paulo</descricao>
      <padrao>1</padrao>
      <usaLog>1</usaLog>
      <log>
        <hostName>192.168.0.11</hostName>
        <dataBase>D:\Logs\ESTOQUE_LOG.FDB</dataBase>
        <userName>LOGUSER</userName>
        <password>bG9nUGFzcyE=</password>
        <charset>ISO8859_1</charset>
        <role>AUDITOR</role>
        <port>3051</port>
        <caminho>D:\Logs\</caminho>
      </log>
    </banco>
    <banco>
      <hostName>matriz</hostName>
      <dataBase>C:\Dados\MATRIZ.FDB</dataBase>
      <userName>ADMIN</userName>
      <password></password>
      <charset>UTF8</charset>
      <role></role>
      <port>0</port>
      <caminho></caminho>
      <descricao>Matriz Açúcar &amp; Álcool</descricao>
      <padrao>0</padrao>
      <usaLog>0</usaLog>
    </banco>
  </bancos>
  <logTransfer>
    <intervalo>30</intervalo>
    <ciclo>500</ciclo>
  </logTransfer>
  <proxyConfig>
    <ativo>1</ativo>
    <hostname>proxy.local</hostname>
    <port>8080</port>
    <username>joão</username>
    <password>cHJveHktxzE=</password>
  </proxyConfig>
  <backupTool>
    <prefixo>BKP_</prefixo>
    <extensao>FBK</extensao>
    <quantidade>7</quantidade>
    <caminho>E:\Cópias\</caminho>
    <caminhoLog>E:\Cópias\Log\</caminhoLog>
    <horarios>
      <horario>
        <hora>22:30:00</hora>
        <compactar>1</compactar>
        <restaurar>0</restaurar>
        <substituir>1</substituir>
        <dias>
          <segunda>1</segunda>
          <terca>1</terca>
          <quarta>1</quarta>
          <quinta>1</quinta>
          <sexta>1</sexta>
          <sabado>0</sabado>
          <domingo>0</domingo>
        </dias>
      </horario>
      <horario>
        <hora>12:00:00</hora>
        <compactar>0</compactar>
        <restaurar>1</restaurar>
        <substituir>0</substituir>
        <dias>
          <segunda>0</segunda>
          <terca>0</terca>
          <quarta>0</quarta>
          <quinta>0</quinta>
          <sexta>0</sexta>
          <sabado>1</sabado>
          <domingo>1</domingo>
        </dias>
      </horario>
    </horarios>
  </backupTool>
  <updateTool>
    <urlServico>https://atualiza.kovra.com.br/servico</urlServico>
    <urlDownload>https://atualiza.kovra.com.br/download</urlDownload>
    <servidor>SERVIDOR</servidor>
    <portaMonitor>9090</portaMonitor>
    <horarios>
      <hora>06:00:00</hora>
      <hora>18:45:30</hora>
    </horarios>
  </updateTool>
  <exportTool>
    <destino>F:\Exportação\</destino>
  </exportTool>
</configuracao>
)";

// The text, given in UTF-8, as ISO 8859-1 bytes (every character must be below 256).
std::string toLatin1(const std::string& utf8);
// LF line ends turned into CR LF, as Windows tools write them.
std::string toCrLf(const std::string& text);

} // namespace kovra::test
