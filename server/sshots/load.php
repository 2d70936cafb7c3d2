<?php
// Kadrix upload endpoint: takes one PNG in the form field "pic", stores it under a
// random name and answers with an XML declaration (version 1.0, encoding utf-8) and
//   <picture link="https://example.org/pics/0123...cdef.png"/>
// Settings (environment, Apache SetEnv, nginx fastcgi_param, or config.php beside this
// file returning an array; the environment wins): KADRIX_STORE_DIR, KADRIX_BASE_URL,
// KADRIX_MAX_BYTES, KADRIX_RESERVE_BYTES, KADRIX_TRUSTED_PROXY. See ../README.md.
//
// Every refusal is a status with one line of plain text that names nothing of the
// server; the details go to the error log. Nothing is ever left in the store but whole,
// well-formed PNGs: a picture is written under a hidden temporary name and renamed
// when complete.
declare(strict_types=1);

// PHP's own messages must never reach the client (they name paths, and once printed
// they fix the status at 200).
ini_set('display_errors', '0');
ini_set('log_errors', '1');
header_remove('X-Powered-By');

const KADRIX_DEFAULT_MAX_BYTES = 20 * 1024 * 1024;
const KADRIX_DEFAULT_RESERVE_BYTES = 512 * 1024 * 1024;
// 2^28 pixels (e.g. 16384 x 16384): well beyond any desktop, far below what would
// take a viewer's memory.
const KADRIX_MAX_PIXELS = 1 << 28;
// Encoders write IDAT chunks of 8 KiB to 64 KiB; a flood of tiny chunks is not a picture.
const KADRIX_MAX_CHUNKS = 65536;
const KADRIX_TEMP_PREFIX = '.upload-';

function kadrix_setting(string $name): ?string
{
    static $file = null;
    if ($file === null) {
        $file = [];
        $path = __DIR__ . '/config.php';
        if (is_file($path)) {
            $loaded = include $path;
            if (is_array($loaded)) {
                $file = $loaded;
            }
        }
    }
    foreach ([getenv($name), $_SERVER[$name] ?? false, $file[$name] ?? false] as $value) {
        if (is_scalar($value) && (string)$value !== '') {
            return (string)$value;
        }
    }
    return null;
}

function kadrix_fail(int $status, string $text): void
{
    http_response_code($status);
    header('Content-Type: text/plain; charset=utf-8');
    header('Cache-Control: no-store');
    header('X-Content-Type-Options: nosniff');
    echo $text, "\n";
    exit;
}

function kadrix_misconfigured(string $why): void
{
    error_log('kadrix: ' . $why);
    kadrix_fail(500, 'server misconfigured');
}

// A byte-count setting: plain decimal digits.
function kadrix_bytes_setting(string $name, int $default): int
{
    $value = kadrix_setting($name);
    if ($value === null) {
        return $default;
    }
    if (!preg_match('/^\d{1,18}$/', $value)) {
        kadrix_misconfigured("$name is not a number of bytes");
    }
    return (int)$value;
}

// Byte counts as PHP's ini settings write them ("8M", "1G", "512K" or plain bytes).
function kadrix_ini_bytes(string $value): int
{
    $value = trim($value);
    if ($value === '' || !preg_match('/^(\d+)\s*([KMG]?)/i', $value, $m)) {
        return 0;
    }
    $n = (int)$m[1];
    switch (strtoupper($m[2])) {
        case 'G': $n *= 1024;  // fall through
        case 'M': $n *= 1024;  // fall through
        case 'K': $n *= 1024;
    }
    return $n;
}

// Reads exactly $n bytes, or returns null.
function kadrix_read($f, int $n): ?string
{
    $out = '';
    while (strlen($out) < $n) {
        $piece = fread($f, $n - strlen($out));
        if (!is_string($piece) || $piece === '') {
            return null;
        }
        $out .= $piece;
    }
    return $out;
}

// A whole, well-formed PNG: the signature, IHDR first with a legal format and at most
// KADRIX_MAX_PIXELS pixels, every chunk's length and CRC right, no unknown critical
// chunk, PLTE where the colour type needs it and before the image data, one run of
// IDAT chunks, IEND last and nothing after it. The compressed data itself is not
// inflated.
function kadrix_is_png(string $path): bool
{
    $f = fopen($path, 'rb');
    if ($f === false) {
        return false;
    }
    try {
        if (kadrix_read($f, 8) !== "\x89PNG\r\n\x1a\n") {
            return false;
        }
        $colour = -1;
        $palette = false;
        $idat = 0;  // 0: none yet, 1: in the run of IDATs, 2: after it
        for ($chunks = 0; $chunks < KADRIX_MAX_CHUNKS; ++$chunks) {
            $head = kadrix_read($f, 8);
            if ($head === null) {
                return false;
            }
            $length = unpack('N', $head)[1];
            $type = substr($head, 4);
            if ($length > 0x7FFFFFFF || !preg_match('/^[A-Za-z]{4}$/', $type)) {
                return false;
            }
            if (($chunks === 0) !== ($type === 'IHDR')) {
                return false;
            }
            $crc = hash_init('crc32b');
            hash_update($crc, $type);
            $data = '';
            for ($left = $length; $left > 0; $left -= strlen($piece)) {
                $piece = kadrix_read($f, min($left, 1 << 20));
                if ($piece === null) {
                    return false;
                }
                hash_update($crc, $piece);
                if ($type !== 'IDAT' && strlen($data) < 800) {
                    $data .= $piece;  // the header chunks are small; only they are looked at
                }
            }
            if (kadrix_read($f, 4) !== hash_final($crc, true)) {
                return false;
            }
            if ($idat === 1 && $type !== 'IDAT') {
                $idat = 2;
            }
            switch ($type) {
                case 'IHDR':
                    if ($length !== 13) {
                        return false;
                    }
                    $h = unpack('Nwidth/Nheight/Cdepth/Ccolour/Ccompression/Cfilter/Cinterlace', $data);
                    $depths = [0 => [1, 2, 4, 8, 16], 2 => [8, 16], 3 => [1, 2, 4, 8],
                               4 => [8, 16], 6 => [8, 16]];
                    if ($h['width'] < 1 || $h['height'] < 1 || $h['width'] > 0x7FFFFFFF
                        || $h['height'] > 0x7FFFFFFF || $h['width'] * $h['height'] > KADRIX_MAX_PIXELS
                        || !isset($depths[$h['colour']])
                        || !in_array($h['depth'], $depths[$h['colour']], true)
                        || $h['compression'] !== 0 || $h['filter'] !== 0 || $h['interlace'] > 1) {
                        return false;
                    }
                    $colour = $h['colour'];
                    break;
                case 'PLTE':
                    if ($palette || $idat !== 0 || $colour === 0 || $colour === 4
                        || $length === 0 || $length % 3 !== 0 || $length > 768) {
                        return false;
                    }
                    $palette = true;
                    break;
                case 'IDAT':
                    if ($idat === 2 || ($colour === 3 && !$palette)) {
                        return false;
                    }
                    $idat = 1;
                    break;
                case 'IEND':
                    // The end, and truly the end: nothing may follow it.
                    return $length === 0 && $idat !== 0 && fread($f, 1) === '' && feof($f);
                default:
                    if ((ord($type[0]) & 0x20) === 0) {
                        return false;  // a critical chunk that no viewer knows
                    }
            }
        }
        return false;
    } finally {
        fclose($f);
    }
}

// An address against one entry of KADRIX_TRUSTED_PROXY: an address, or a network
// written address/bits. Null when the entry is no address at all.
function kadrix_address_in(string $address, string $entry): ?bool
{
    $bits = null;
    if (strpos($entry, '/') !== false) {
        [$entry, $b] = explode('/', $entry, 2);
        if (!preg_match('/^\d{1,3}$/', $b)) {
            return null;
        }
        $bits = (int)$b;
    }
    $net = @inet_pton($entry);
    if ($net === false) {
        return null;
    }
    $max = strlen($net) * 8;
    if ($bits !== null && $bits > $max) {
        return null;
    }
    $ip = @inet_pton($address);
    if ($ip !== false && strlen($ip) === 16 && strlen($net) === 4
        && substr($ip, 0, 12) === "\0\0\0\0\0\0\0\0\0\0\xff\xff") {
        $ip = substr($ip, 12);  // an IPv4 peer on a dual-stack socket
    }
    if ($ip === false || strlen($ip) !== strlen($net)) {
        return false;
    }
    $bits = $bits ?? $max;
    $whole = intdiv($bits, 8);
    if (substr($ip, 0, $whole) !== substr($net, 0, $whole)) {
        return false;
    }
    $rest = $bits % 8;
    if ($rest === 0) {
        return true;
    }
    $mask = (0xFF << (8 - $rest)) & 0xFF;
    return (ord($ip[$whole]) & $mask) === (ord($net[$whole]) & $mask);
}

// Whether the peer is one of the proxies that KADRIX_TRUSTED_PROXY names.
function kadrix_from_trusted_proxy(): bool
{
    $setting = kadrix_setting('KADRIX_TRUSTED_PROXY');
    if ($setting === null) {
        return false;
    }
    $peer = (string)($_SERVER['REMOTE_ADDR'] ?? '');
    $trusted = false;
    foreach (preg_split('/[\s,]+/', trim($setting), -1, PREG_SPLIT_NO_EMPTY) as $entry) {
        $match = kadrix_address_in($peer, $entry);
        if ($match === null) {
            kadrix_misconfigured('KADRIX_TRUSTED_PROXY holds "' . $entry . '", not an address or address/bits');
        }
        $trusted = $trusted || $match;
    }
    return $trusted;
}

// The value a trusted proxy set: the last of a comma-separated list (a proxy that
// appends puts its own value last), or null.
function kadrix_forwarded(string $header): ?string
{
    $value = $_SERVER['HTTP_' . $header] ?? null;
    if (!is_string($value)) {
        return null;
    }
    $parts = explode(',', $value);
    $last = strtolower(trim(end($parts)));
    return $last === '' ? null : $last;
}

// A host as a URL's authority writes it (an IPv6 address in brackets), or null.
function kadrix_url_host(string $host): ?string
{
    $host = strtolower(trim($host));
    if (filter_var(trim($host, '[]'), FILTER_VALIDATE_IP, FILTER_FLAG_IPV6) !== false) {
        return '[' . trim($host, '[]') . ']';
    }
    return preg_match('/^[a-z0-9]([a-z0-9.-]{0,251}[a-z0-9])?$/', $host) ? $host : null;
}

// "host" or "host:port" (IPv6 in brackets) split in two, or null.
function kadrix_split_authority(string $authority): ?array
{
    if (!preg_match('/^(\[[0-9a-fA-F:.]+\]|[^:\[\]]+)(?::(\d{1,5}))?$/', trim($authority), $m)) {
        return null;
    }
    $host = kadrix_url_host($m[1]);
    return $host === null ? null : [$host, $m[2] ?? ''];
}

// The scheme, host and port under which the client reached this server: the server's
// own name and port (never the request's Host), or what a trusted proxy forwarded.
function kadrix_own_origin(): array
{
    $https = !empty($_SERVER['HTTPS']) && strtolower((string)$_SERVER['HTTPS']) !== 'off';
    $scheme = $https ? 'https' : 'http';
    $host = kadrix_url_host((string)($_SERVER['SERVER_NAME'] ?? ''));
    $port = (string)($_SERVER['SERVER_PORT'] ?? '');
    if ($host === null) {
        kadrix_misconfigured('the server has no usable name (SERVER_NAME); set KADRIX_BASE_URL');
    }
    if (kadrix_from_trusted_proxy()) {
        $proto = kadrix_forwarded('X_FORWARDED_PROTO');
        if ($proto === 'http' || $proto === 'https') {
            $scheme = $proto;
            $port = '';  // the proxy's own port is not this server's
        }
        $forwardedHost = kadrix_forwarded('X_FORWARDED_HOST');
        if ($forwardedHost !== null) {
            $split = kadrix_split_authority($forwardedHost);
            if ($split === null) {
                kadrix_fail(400, 'bad X-Forwarded-Host');
            }
            [$host, $port] = $split;
        }
        $forwardedPort = kadrix_forwarded('X_FORWARDED_PORT');
        if ($forwardedPort !== null && preg_match('/^\d{1,5}$/', $forwardedPort)) {
            $port = $forwardedPort;
        }
    }
    if (!preg_match('/^\d{1,5}$/', $port) || (int)$port < 1 || (int)$port > 65535
        || ($scheme === 'http' && (int)$port === 80) || ($scheme === 'https' && (int)$port === 443)) {
        $port = '';
    }
    return [$scheme, $host, $port];
}

// The base URL when none is configured: this script's directory on this server, plus
// "pics/" (the default store directory).
function kadrix_default_base_url(): string
{
    [$scheme, $host, $port] = kadrix_own_origin();
    $dir = rtrim(str_replace('\\', '/', dirname((string)($_SERVER['SCRIPT_NAME'] ?? '/'))), '/');
    $path = implode('/', array_map('rawurlencode', explode('/', $dir)));
    return $scheme . '://' . $host . ($port === '' ? '' : ':' . $port) . $path . '/pics/';
}

// A browser sends Origin or Sec-Fetch-Site; Kadrix sends neither. A page of another
// site must not upload through a visitor's browser (and with the credentials it holds).
function kadrix_cross_site(): bool
{
    $site = strtolower(trim((string)($_SERVER['HTTP_SEC_FETCH_SITE'] ?? '')));
    if ($site === 'cross-site') {
        return true;
    }
    if (!isset($_SERVER['HTTP_ORIGIN'])) {
        return false;
    }
    if (!preg_match('#^(https?)://([^/?\#@]+)$#i', trim((string)$_SERVER['HTTP_ORIGIN']), $m)) {
        return true;  // "null" (a sandboxed or local page) or anything odd
    }
    $normal = function (string $scheme, string $authority): ?string {
        $split = kadrix_split_authority($authority);
        if ($split === null) {
            return null;
        }
        [$host, $port] = $split;
        $default = strtolower($scheme) === 'https' ? '443' : '80';
        return $host . ':' . ($port === '' ? $default : $port);
    };
    $https = !empty($_SERVER['HTTPS']) && strtolower((string)$_SERVER['HTTPS']) !== 'off';
    $scheme = $https ? 'https' : 'http';
    $host = trim((string)($_SERVER['HTTP_HOST'] ?? ''));
    $own = [$normal($scheme, $host)];
    // nginx hands PHP the Host without its port ($host): the port the request came
    // in on is then the page's too.
    $port = (string)($_SERVER['SERVER_PORT'] ?? '');
    if (preg_match('/^(\[[0-9a-fA-F:.]+\]|[^:\[\]]+)$/', $host) && preg_match('/^\d{1,5}$/', $port)) {
        $own[] = $normal($scheme, $host . ':' . $port);
    }
    if (kadrix_from_trusted_proxy() && ($fh = kadrix_forwarded('X_FORWARDED_HOST')) !== null) {
        $own[] = $normal(kadrix_forwarded('X_FORWARDED_PROTO') ?? $scheme, $fh);
    }
    $origin = $normal($m[1], $m[2]);
    return $origin === null || !in_array($origin, $own, true);
}

// 507 when the store would keep less than the reserve free.
function kadrix_check_space(string $dir, int $size, int $reserve): void
{
    $free = @disk_free_space($dir);
    if ($free === false) {
        error_log('kadrix: cannot tell the free space of the store');
        return;
    }
    if ($free - $size < $reserve) {
        error_log('kadrix: the store has ' . (int)$free . ' bytes free, the reserve is ' . $reserve);
        kadrix_fail(507, 'not enough free space on the server');
    }
}

// Copies the upload into the store under a hidden temporary name, then gives it its
// final name; on any failure nothing stays behind. Returns the final name.
function kadrix_store(string $from, int $size, string $dir): string
{
    $temp = $dir . '/' . KADRIX_TEMP_PREFIX . bin2hex(random_bytes(12)) . '.tmp';
    $GLOBALS['kadrix_temp'] = $temp;  // removed at shutdown should the script die
    error_clear_last();
    $in = @fopen($from, 'rb');
    $out = @fopen($temp, 'xb');
    $written = false;
    if ($in !== false && $out !== false) {
        $copied = stream_copy_to_stream($in, $out);
        $written = $copied === $size && fflush($out)
            && (!function_exists('fsync') || @fsync($out));
    }
    if ($in !== false) {
        fclose($in);
    }
    if ($out !== false) {
        $written = fclose($out) && $written;
    }
    clearstatcache();
    if (!$written || @filesize($temp) !== $size || !@chmod($temp, 0640)) {
        $why = error_get_last()['message'] ?? '';
        $free = @disk_free_space($dir);
        @unlink($temp);
        error_log('kadrix: cannot write ' . $temp . ' (' . $why . ')');
        // ENOSPC or EDQUOT, as PHP words a failed write; or no room left by now.
        if (preg_match('/errno=(28|122)\b/', $why) || ($free !== false && $free < $size)) {
            kadrix_fail(507, 'not enough free space on the server');
        }
        kadrix_fail(500, 'picture could not be stored');
    }
    // link() never replaces a file, even one another server has just made under the
    // same name on a shared store; rename() is for file systems without hard links.
    for ($attempt = 0; $attempt < 4; ++$attempt) {
        $name = bin2hex(random_bytes(16)) . '.png';
        $target = $dir . '/' . $name;
        if (@link($temp, $target)) {
            @unlink($temp);
            return $name;
        }
        if (!file_exists($target) && @rename($temp, $target)) {
            return $name;
        }
    }
    @unlink($temp);
    error_log('kadrix: cannot name the picture in ' . $dir);
    kadrix_fail(500, 'picture could not be stored');
}

register_shutdown_function(function (): void {
    if (isset($GLOBALS['kadrix_temp']) && is_file($GLOBALS['kadrix_temp'])) {
        @unlink($GLOBALS['kadrix_temp']);
    }
});
ignore_user_abort(true);

if (($_SERVER['REQUEST_METHOD'] ?? '') !== 'POST') {
    header('Allow: POST');
    kadrix_fail(405, 'POST a PNG in the form field "pic"');
}
if (kadrix_cross_site()) {
    kadrix_fail(403, 'uploads from other sites are refused');
}

$maxBytes = kadrix_bytes_setting('KADRIX_MAX_BYTES', KADRIX_DEFAULT_MAX_BYTES);
$reserve = kadrix_bytes_setting('KADRIX_RESERVE_BYTES', KADRIX_DEFAULT_RESERVE_BYTES);
$base = kadrix_setting('KADRIX_BASE_URL') ?? kadrix_default_base_url();
// The client takes the link as it stands (no entity decoding): no characters that XML
// would need escaped.
if (!preg_match('#^https?://[^\s"<>&\'\\\\]+$#i', $base)) {
    kadrix_misconfigured('KADRIX_BASE_URL is not an http(s) URL without " < > & \' \\');
}

// A body past post_max_size reaches the script with no fields at all.
$postMax = kadrix_ini_bytes((string)ini_get('post_max_size'));
$length = (int)($_SERVER['CONTENT_LENGTH'] ?? 0);
if ($postMax > 0 && $length > $postMax) {
    kadrix_fail(413, 'picture too large');
}
// The same when no length was given (PHP read the body and dropped it).
$startup = error_get_last()['message'] ?? '';
if ($_FILES === [] && $_POST === [] && strpos($startup, 'exceeds the limit') !== false) {
    error_log('kadrix: the request body was refused: ' . $startup);
    kadrix_fail(413, 'picture too large');
}

// Exactly one file, in the field "pic" (more parts than max_file_uploads are dropped by
// PHP, which would make a picture among them vanish or arrive alone).
$pic = $_FILES['pic'] ?? null;
if (count($_FILES) !== 1 || !is_array($pic) || !is_int($pic['error'] ?? null)) {
    kadrix_fail(400, 'one file expected, in the form field "pic"');
}
switch ($pic['error']) {
    case UPLOAD_ERR_OK:
        break;
    case UPLOAD_ERR_INI_SIZE:
    case UPLOAD_ERR_FORM_SIZE:
        kadrix_fail(413, 'picture too large');
    case UPLOAD_ERR_PARTIAL:
    case UPLOAD_ERR_NO_FILE:
        kadrix_fail(400, 'file field "pic" is empty or incomplete');
    case UPLOAD_ERR_CANT_WRITE:
        error_log('kadrix: PHP could not write the upload to its temporary directory');
        $tmp = (string)ini_get('upload_tmp_dir') !== '' ? (string)ini_get('upload_tmp_dir') : sys_get_temp_dir();
        $free = @disk_free_space($tmp);
        if ($free !== false && $free < $length) {
            kadrix_fail(507, 'not enough free space on the server');
        }
        kadrix_fail(500, 'upload could not be received');
    default:
        error_log('kadrix: upload failed with error ' . $pic['error']);
        kadrix_fail(500, 'upload could not be received');
}
if (!is_uploaded_file($pic['tmp_name'])) {
    kadrix_fail(400, 'one file expected, in the form field "pic"');
}
$size = filesize($pic['tmp_name']);
if ($size === false || $size > $maxBytes) {
    kadrix_fail(413, 'picture too large');
}
if (!kadrix_is_png($pic['tmp_name'])) {
    kadrix_fail(415, 'not a PNG picture');
}

$storeDir = rtrim(kadrix_setting('KADRIX_STORE_DIR') ?? (__DIR__ . '/pics'), '/\\');
if ($storeDir === '') {
    $storeDir = '/';
}
if (!is_dir($storeDir) && !@mkdir($storeDir, 0755, true) && !is_dir($storeDir)) {
    error_log('kadrix: cannot create ' . $storeDir);
    kadrix_fail(500, 'picture could not be stored');
}
// A server that lists directories shows an empty page instead of the pictures' names.
if (!is_file($storeDir . '/index.html') && ($index = @fopen($storeDir . '/index.html', 'xb')) !== false) {
    fclose($index);
}
kadrix_check_space($storeDir, $size, $reserve);
$name = kadrix_store($pic['tmp_name'], $size, $storeDir);

$link = rtrim($base, '/') . '/' . $name;

header('Content-Type: text/xml; charset=utf-8');
header('Cache-Control: no-store');
header('X-Content-Type-Options: nosniff');
echo '<?xml version="1.0" encoding="utf-8"?>', "\n",
     '<picture link="', htmlspecialchars($link, ENT_QUOTES | ENT_XML1, 'UTF-8'), '"/>', "\n";
