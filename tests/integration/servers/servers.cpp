#include "servers.h"

#include <arpa/inet.h>
#include <crypt.h>
#include <fcntl.h>
#include <gcrypt.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#ifndef KADRIX_SOURCE_ROOT
#error "KADRIX_SOURCE_ROOT must name the source tree"
#endif

namespace kadrix::testing {

namespace {

bool IsRoot() {
  return geteuid() == 0;
}

// Lets user `name` own `path` when the tests run as root (the servers drop to it).
void GiveTo(const fs::path& path, const char* name) {
  if (!IsRoot()) return;
  const struct passwd* entry = ::getpwnam(name);
  if (!entry) throw std::runtime_error(std::string("no user ") + name);
  if (fs::is_directory(path))
    for (auto& p : fs::recursive_directory_iterator(path))
      if (::chown(p.path().c_str(), entry->pw_uid, entry->pw_gid) != 0)
        throw std::runtime_error("chown failed");
  if (::chown(path.c_str(), entry->pw_uid, entry->pw_gid) != 0)
    throw std::runtime_error("chown failed");
}

std::string Md5Hex(const std::string& text) {
  if (!gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) {
    gcry_check_version(nullptr);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  }
  unsigned char d[16];
  gcry_md_hash_buffer(GCRY_MD_MD5, d, text.data(), text.size());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : d) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

void PutBe32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void PutChunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
  PutBe32(out, static_cast<uint32_t>(data.size()));
  const size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  PutBe32(out, static_cast<uint32_t>(
                   ::crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
}

std::string RandomSalt() {
  static constexpr char kChars[] =
      "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  std::random_device rd;
  std::string s;
  for (int i = 0; i < 8; ++i) s += kChars[rd() % 64];
  return s;
}

}  // namespace

TempDir::TempDir() {
  std::string templ = (fs::temp_directory_path() / "kadrix-it-XXXXXX").string();
  if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
  // The servers run as their own users (www-data, proxy) and must reach into it.
  fs::permissions(path_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

Process::Process(const std::vector<std::string>& argv,
                 const std::map<std::string, std::string>& env, const fs::path& output) {
  std::vector<std::string> envStrings;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    if (!env.count(kv.substr(0, kv.find('=')))) envStrings.push_back(kv);
  }
  for (const auto& [k, v] : env) envStrings.push_back(k + "=" + v);
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : envStrings) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    ::setpgid(0, 0);
    const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      ::close(fd);
    }
    const int null = ::open("/dev/null", O_RDONLY);
    if (null >= 0) ::dup2(null, 0);
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  ::setpgid(pid_, pid_);
}

Process::~Process() {
  Stop();
}

bool Process::Running() {
  if (pid_ <= 0) return false;
  int status;
  if (::waitpid(pid_, &status, WNOHANG) == pid_) {
    pid_ = -1;
    return false;
  }
  return true;
}

int Process::Wait() {
  if (pid_ <= 0) return -1;
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void Process::Stop() {
  if (pid_ <= 0) return;
  const pid_t pid = pid_;
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 100 && Running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Whatever is left of the group (the server's workers and helpers) goes too.
  ::kill(-pid, SIGKILL);
  if (Running()) {
    int status;
    ::waitpid(pid, &status, 0);
    pid_ = -1;
  }
}

uint16_t FreePort() {
  // The system may hand out the same free port twice in a row; a server given two
  // ports (Apache's TLS sites) needs them distinct, so no port is handed out twice.
  static std::mutex mutex;
  static std::set<uint16_t> given;
  const std::lock_guard<std::mutex> lock(mutex);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      ::close(fd);
      throw std::runtime_error("no free port");
    }
    ::close(fd);
    if (given.insert(ntohs(a.sin_port)).second) return ntohs(a.sin_port);
  }
  throw std::runtime_error("no free port");
}

bool WaitForPort(uint16_t port, double seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < until) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    if (ok) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::optional<fs::path> FindProgram(std::initializer_list<const char*> candidates) {
  for (const char* c : candidates)
    if (::access(c, X_OK) == 0) return fs::path(c);
  return std::nullopt;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

fs::path SourceRoot() {
  return KADRIX_SOURCE_ROOT;
}

std::string HtpasswdLine(const std::string& user, const std::string& password) {
  crypt_data data{};
  const std::string setting = "$1$" + RandomSalt() + "$";
  const char* hash = ::crypt_r(password.c_str(), setting.c_str(), &data);
  if (!hash || hash[0] == '*') throw std::runtime_error("crypt failed");
  return user + ":" + hash + "\n";
}

std::vector<uint8_t> MakeTestPng(uint32_t width, uint32_t height, uint32_t seed) {
  std::vector<uint8_t> raw;
  std::mt19937 gen(seed);
  for (uint32_t y = 0; y < height; ++y) {
    raw.push_back(0);
    for (uint32_t x = 0; x < width; ++x) {
      // Gradients with some noise: compresses like a screenshot, not to nothing.
      raw.push_back(static_cast<uint8_t>(x + (gen() & 15)));
      raw.push_back(static_cast<uint8_t>(y * 3));
      raw.push_back(static_cast<uint8_t>((x ^ y) + (gen() & 3)));
    }
  }
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::vector<uint8_t> z(size);
  if (compress2(z.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 7) != Z_OK)
    throw std::runtime_error("deflate failed");
  z.resize(size);
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::vector<uint8_t> ihdr;
  PutBe32(ihdr, width);
  PutBe32(ihdr, height);
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
  PutChunk(png, "IHDR", ihdr);
  PutChunk(png, "IDAT", z);
  PutChunk(png, "IEND", {});
  return png;
}

// --- Apache -----------------------------------------------------------------------

namespace {

constexpr const char* kApacheModules = "/usr/lib/apache2/modules";

std::optional<fs::path> PhpModule() {
  std::error_code ec;
  for (auto& e : fs::directory_iterator(kApacheModules, ec)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("libphp", 0) == 0 && e.path().extension() == ".so") return e.path();
  }
  return std::nullopt;
}

void CopyLoadPhp(const fs::path& www) {
  fs::create_directories(www / "sshots");
  fs::copy_file(SourceRoot() / "server/sshots/load.php", www / "sshots/load.php",
                fs::copy_options::overwrite_existing);
}

}  // namespace

std::string Apache::Missing() {
  if (!FindProgram({"/usr/sbin/apache2"})) return "apache2 is not installed";
  if (!PhpModule()) return "libapache2-mod-php is not installed";
  for (const char* m : {"mod_auth_digest.so", "mod_auth_gssapi.so", "mod_mpm_prefork.so"})
    if (!fs::exists(fs::path(kApacheModules) / m)) return std::string(m) + " is not installed";
  if (!fs::exists("/usr/lib/x86_64-linux-gnu/gssntlmssp/gssntlmssp.so") &&
      !fs::exists("/usr/lib/gssntlmssp/gssntlmssp.so"))
    return "gss-ntlmssp is not installed";
  return {};
}

Apache::Apache(const ApacheUsers& u, int digestNonceSeconds,
               const std::vector<TlsSite>& tlsSites) {
  const fs::path t = dir_.Path();
  fs::create_directories(t / "run");
  fs::create_directories(t / "store");
  CopyLoadPhp(t / "www");
  WriteFile(t / "htpasswd", HtpasswdLine(u.basicUser, u.basicPassword));
  // htdigest: user:realm:MD5(user:realm:password)
  WriteFile(t / "htdigest", u.digestUser + ":kadrix:" +
                                Md5Hex(u.digestUser + ":kadrix:" + u.digestPassword) + "\n");
  WriteFile(t / "ntlm_users", u.ntlmDomain + ":" + u.ntlmUser + ":" + u.ntlmPassword + "\n");
  GiveTo(t / "store", "www-data");
  // The password files stay root's own; the workers read them as www-data.
  for (const char* f : {"htpasswd", "htdigest", "ntlm_users"}) GiveTo(t / f, "www-data");
  for (const char* f : {"htpasswd", "htdigest", "ntlm_users"})
    fs::permissions(t / f, fs::perms::owner_read | fs::perms::owner_write);

  port_ = FreePort();
  const std::string m = kApacheModules;
  const std::string T = t.string();
  std::ostringstream c;
  c << "ServerRoot " << T << "\n"
    << "ServerName 127.0.0.1:" << port_ << "\n"
    << "Listen 127.0.0.1:" << port_ << "\n"
    << "PidFile " << T << "/run/httpd.pid\n"
    << "DefaultRuntimeDir " << T << "/run\n"
    << "Mutex file:" << T << "/run default\n"
    << "ErrorLog " << T << "/error.log\n"
    << "LogLevel warn\n";
  if (IsRoot()) c << "User www-data\nGroup www-data\n";
  for (const char* mod :
       {"mpm_prefork:mod_mpm_prefork", "authz_core:mod_authz_core", "authz_user:mod_authz_user",
        "authn_core:mod_authn_core", "authn_file:mod_authn_file", "auth_basic:mod_auth_basic",
        "auth_digest:mod_auth_digest", "auth_gssapi:mod_auth_gssapi", "alias:mod_alias",
        "mime:mod_mime", "env:mod_env"}) {
    const std::string s = mod;
    c << "LoadModule " << s.substr(0, s.find(':')) << "_module " << m << "/"
      << s.substr(s.find(':') + 1) << ".so\n";
  }
  c << "LoadModule php_module " << PhpModule()->string() << "\n"
    << "StartServers 2\nMinSpareServers 1\nMaxSpareServers 4\n"
    << "KeepAlive On\n"
    << "TypesConfig /dev/null\n"
    << "DocumentRoot " << T << "/www\n";
  if (tlsSites.empty()) {
    c << "LogFormat \"%h %u \\\"%r\\\" %>s %b\" common\n";
  } else {
    c << "LoadModule ssl_module " << m << "/mod_ssl.so\n"
      << "LogFormat \"%h %u \\\"%r\\\" %>s %b %{SSL_PROTOCOL}x\" common\n";
    for (const TlsSite& site : tlsSites) {
      const uint16_t port = FreePort();
      tlsPorts_.push_back(port);
      c << "Listen 127.0.0.1:" << port << "\n"
        << "<VirtualHost 127.0.0.1:" << port << ">\n  ServerName localhost\n  SSLEngine on\n"
        << "  SSLCertificateFile " << site.pair.cert.string() << "\n"
        << "  SSLCertificateKeyFile " << site.pair.key.string() << "\n";
      if (!site.protocol.empty()) c << "  SSLProtocol " << site.protocol << "\n";
      c << "</VirtualHost>\n";
    }
  }
  c << "CustomLog " << T << "/access.log common\n"
    << "SetEnv KADRIX_STORE_DIR " << T << "/store\n"
    << "php_admin_value upload_max_filesize 64M\n"
    << "php_admin_value post_max_size 65M\n"
    << "<FilesMatch \"\\.php$\">\n  SetHandler application/x-httpd-php\n</FilesMatch>\n"
    << "<Directory " << T << "/www>\n  Require all granted\n</Directory>\n";
  for (const char* area : {"open", "basic", "digest", "ntlm"})
    c << "Alias /" << area << "/sshots " << T << "/www/sshots\n";
  c << "<Location /basic>\n  AuthType Basic\n  AuthName kadrix\n  AuthBasicProvider file\n"
    << "  AuthUserFile " << T << "/htpasswd\n  Require valid-user\n</Location>\n"
    << "<Location /digest>\n  AuthType Digest\n  AuthName kadrix\n  AuthDigestProvider file\n"
    << "  AuthUserFile " << T << "/htdigest\n  AuthDigestNonceLifetime " << digestNonceSeconds
    << "\n  Require valid-user\n</Location>\n"
    << "<Location /ntlm>\n  AuthType GSSAPI\n  AuthName kadrix\n  GssapiAllowedMech ntlmssp\n"
    << "  GssapiConnectionBound On\n  Require valid-user\n</Location>\n";
  for (int code : {301, 302, 303, 307, 308})
    c << "Redirect " << code << " /r" << code << " /open/sshots/load.php\n";
  WriteFile(t / "httpd.conf", c.str());

  process_.emplace(
      std::vector<std::string>{"/usr/sbin/apache2", "-f", T + "/httpd.conf", "-DFOREGROUND"},
      std::map<std::string, std::string>{{"NTLM_USER_FILE", T + "/ntlm_users"},
                                         {"APACHE_RUN_DIR", T + "/run"}},
      t / "apache.out");
  bool up = WaitForPort(port_);
  for (uint16_t port : tlsPorts_) up = up && WaitForPort(port);
  if (!up)
    throw std::runtime_error("apache did not start: " + ReadFile(t / "apache.out") + ErrorLog());
}

Apache::~Apache() {
  process_.reset();
}

std::string Apache::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::string Apache::TlsUrl(size_t index, const std::string& path, const std::string& host) const {
  return "https://" + host + ":" + std::to_string(TlsPort(index)) + path;
}

// --- squid ------------------------------------------------------------------------

namespace {
constexpr const char* kNcsaAuth = "/usr/lib/squid/basic_ncsa_auth";
}

std::string Squid::Missing() {
  if (!FindProgram({"/usr/sbin/squid"})) return "squid is not installed";
  if (!FindProgram({kNcsaAuth})) return "squid's basic_ncsa_auth is not installed";
  return {};
}

Squid::Squid(const std::string& user, const std::string& password,
             const std::vector<uint16_t>& tunnelPorts) {
  const fs::path t = dir_.Path();
  const std::string T = t.string();
  WriteFile(t / "users", HtpasswdLine(user, password));
  fs::permissions(t / "users", fs::perms::owner_read | fs::perms::owner_write);
  port_ = FreePort();
  std::ostringstream c;
  c << "http_port 127.0.0.1:" << port_ << "\n"
    << "pid_filename " << T << "/squid.pid\n"
    << "cache_log " << T << "/cache.log\n"
    << "access_log stdio:" << T << "/access.log\n"
    << "cache deny all\ncache_mem 4 MB\n"
    << "shutdown_lifetime 0 seconds\n"
    << "pinger_enable off\nnetdb_filename none\n"
    << "coredump_dir " << T << "\n"
    << "visible_hostname kadrix-test\n"
    << "auth_param basic program " << kNcsaAuth << " " << T << "/users\n"
    << "auth_param basic children 1\n"
    << "auth_param basic realm kadrix-proxy\n"
    << "acl authed proxy_auth REQUIRED\n";
  if (!tunnelPorts.empty()) {
    c << "acl SSL_ports port";
    for (uint16_t port : tunnelPorts) c << " " << port;
    c << "\nacl CONNECT method CONNECT\nhttp_access deny CONNECT !SSL_ports\n";
  }
  c
    << "http_access allow authed\n"
    << "http_access deny all\n";
  if (IsRoot()) c << "cache_effective_user proxy\n";
  WriteFile(t / "squid.conf", c.str());
  GiveTo(t, "proxy");
  // Its own service name, so that its shared memory names never meet another squid's.
  process_.emplace(
      std::vector<std::string>{"/usr/sbin/squid", "-N", "-n", "kadrix" + std::to_string(port_),
                               "-f", T + "/squid.conf"},
      std::map<std::string, std::string>{}, t / "squid.out");
  if (!WaitForPort(port_))
    throw std::runtime_error("squid did not start: " + ReadFile(t / "squid.out") +
                             ReadFile(t / "cache.log"));
}

Squid::~Squid() {
  process_.reset();
}

// --- PHP's built-in server ----------------------------------------------------------

std::string PhpServer::Missing() {
  if (!FindProgram({"/usr/bin/php"})) return "php-cli is not installed";
  return {};
}

PhpServer::PhpServer(const std::map<std::string, std::string>& settings) {
  const fs::path t = dir_.Path();
  fs::create_directories(t / "store");
  CopyLoadPhp(t / "www");
  std::map<std::string, std::string> env = settings;
  env.emplace("KADRIX_STORE_DIR", (t / "store").string());
  port_ = FreePort();
  process_.emplace(
      std::vector<std::string>{"/usr/bin/php", "-d", "upload_max_filesize=64M", "-d",
                               "post_max_size=65M", "-d", "variables_order=EGPCS", "-S",
                               "127.0.0.1:" + std::to_string(port_), "-t", (t / "www").string()},
      env, t / "php.out");
  if (!WaitForPort(port_))
    throw std::runtime_error("php -S did not start: " + ReadFile(t / "php.out"));
}

PhpServer::~PhpServer() {
  process_.reset();
}

std::string PhpServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

// --- socat ------------------------------------------------------------------------

std::string Relay::Missing() {
  if (!FindProgram({"/usr/bin/socat"})) return "socat is not installed";
  return {};
}

Relay::Relay(uint16_t target) {
  const fs::path t = dir_.Path();
  port_ = FreePort();
  process_.emplace(std::vector<std::string>{"/usr/bin/socat", "-r", (t / "sent.bin").string(),
                                            "TCP-LISTEN:" + std::to_string(port_) +
                                                ",bind=127.0.0.1,reuseaddr,fork",
                                            "TCP:127.0.0.1:" + std::to_string(target)},
                   std::map<std::string, std::string>{}, t / "socat.out");
  if (!WaitForPort(port_))
    throw std::runtime_error("socat did not start: " + ReadFile(t / "socat.out"));
}

Relay::~Relay() {
  process_.reset();
}

// --- a private PKI ---------------------------------------------------------------

void Run(const std::vector<std::string>& argv, const fs::path& log) {
  Process p(argv, {}, log);
  if (p.Wait() != 0) throw std::runtime_error(argv[0] + " failed: " + ReadFile(log));
}

namespace {

constexpr const char* kOpenssl = "/usr/bin/openssl";

// A P-256 key and a request for CN=localhost.
void NewKeyAndRequest(const fs::path& dir, const std::string& name) {
  const std::string d = dir.string() + "/";
  Run({kOpenssl, "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
       "-nodes", "-keyout", d + name + ".key", "-out", d + name + ".csr", "-subj", "/CN=localhost"},
      dir / "openssl.log");
}

// A CA certificate and key named `name`.
void NewCa(const fs::path& dir, const std::string& name, const std::string& cn) {
  const std::string d = dir.string() + "/";
  Run({kOpenssl, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
       "-nodes", "-keyout", d + name + ".key", "-out", d + name + ".pem", "-days", "30", "-subj",
       "/CN=" + cn, "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
       "keyUsage=critical,keyCertSign,cRLSign"},
      dir / "openssl.log");
}

// Signs request `name` with CA `ca` for the names in `san`.
void Sign(const fs::path& dir, const std::string& name, const std::string& ca,
          const std::string& san) {
  const std::string d = dir.string() + "/";
  WriteFile(dir / (name + ".ext"), "subjectAltName=" + san +
                                       "\nbasicConstraints=CA:FALSE\n"
                                       "extendedKeyUsage=serverAuth\n");
  Run({kOpenssl, "x509", "-req", "-in", d + name + ".csr", "-CA", d + ca + ".pem", "-CAkey",
       d + ca + ".key", "-CAcreateserial", "-out", d + name + ".pem", "-days", "30", "-extfile",
       d + name + ".ext"},
      dir / "openssl.log");
}

constexpr const char* kLocalNames = "DNS:localhost,IP:127.0.0.1";

}  // namespace

std::string TestPki::Missing() {
  if (!FindProgram({kOpenssl})) return "the openssl tool is not installed";
  return {};
}

TestPki::TestPki() {
  const fs::path t = dir_.Path();
  const std::string T = t.string();
  NewCa(t, "ca", "Kadrix Test CA");
  ca_ = t / "ca.pem";
  NewKeyAndRequest(t, "good");
  Sign(t, "good", "ca", kLocalNames);
  NewKeyAndRequest(t, "wrongname");
  Sign(t, "wrongname", "ca", "DNS:other.example,IP:10.9.8.7");
  NewCa(t, "otherca", "Someone Else's CA");
  NewKeyAndRequest(t, "untrusted");
  Sign(t, "untrusted", "otherca", kLocalNames);
  Run({kOpenssl, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
       "-nodes", "-keyout", T + "/self.key", "-out", T + "/self.pem", "-days", "30", "-subj",
       "/CN=localhost", "-addext", std::string("subjectAltName=") + kLocalNames},
      t / "openssl.log");
  // Expired: `openssl ca` signs with given start and end dates, both in the past.
  NewKeyAndRequest(t, "expired");
  fs::create_directories(t / "issued");
  WriteFile(t / "index.txt", "");
  WriteFile(t / "serial", "1000\n");
  WriteFile(t / "ca.cnf", "[ca]\ndefault_ca = test\n[test]\ndatabase = " + T +
                              "/index.txt\nnew_certs_dir = " + T + "/issued\nserial = " + T +
                              "/serial\ndefault_md = sha256\npolicy = any\nunique_subject = no\n"
                              "x509_extensions = leaf\n[any]\ncommonName = supplied\n"
                              "[leaf]\nsubjectAltName = " +
                              kLocalNames +
                              "\nbasicConstraints = CA:FALSE\nextendedKeyUsage = serverAuth\n");
  Run({kOpenssl, "ca", "-batch", "-notext", "-config", T + "/ca.cnf", "-cert", T + "/ca.pem",
       "-keyfile", T + "/ca.key", "-in", T + "/expired.csr", "-out", T + "/expired.pem",
       "-startdate", "20200101000000Z", "-enddate", "20200201000000Z"},
      t / "openssl.log");
  fs::create_directories(t / "nocerts");
}

CertificatePair TestPki::Pair(const std::string& name) const {
  return {dir_.Path() / (name + ".pem"), dir_.Path() / (name + ".key")};
}

void TestPki::TrustInThisProcess() const {
  ::setenv("SSL_CERT_FILE", ca_.c_str(), 1);
  ::setenv("SSL_CERT_DIR", (dir_.Path() / "nocerts").c_str(), 1);
}

std::string OpensslServer::Missing() {
  return TestPki::Missing();
}

OpensslServer::OpensslServer(const CertificatePair& pair, const std::vector<std::string>& options) {
  port_ = FreePort();
  std::vector<std::string> argv = {kOpenssl,         "s_server", "-accept",
                                   "127.0.0.1:" + std::to_string(port_),
                                   "-cert",          pair.cert.string(),
                                   "-key",           pair.key.string(),
                                   "-www",           "-quiet"};
  argv.insert(argv.end(), options.begin(), options.end());
  process_.emplace(argv, std::map<std::string, std::string>{}, dir_.Path() / "s_server.out");
  if (!WaitForPort(port_))
    throw std::runtime_error("openssl s_server did not start: " +
                             ReadFile(dir_.Path() / "s_server.out"));
}

OpensslServer::~OpensslServer() {
  process_.reset();
}

}  // namespace kadrix::testing
