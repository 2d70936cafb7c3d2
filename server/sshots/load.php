<?php
// Kadrix upload endpoint: takes one PNG in the form field "pic", stores it under a
// random name and answers with an XML declaration (version 1.0, encoding utf-8) and
//   <picture link="https://example.org/pics/0123...cdef.png"
//            delete="https://example.org/sshots/load.php?delete=0123...cdef-4567...89ab"/>
// The deletion address shows the picture (GET) and removes it (POST); the store keeps
// only a hash of its token, in the hidden file .NAME.del beside NAME.png.
// Settings (environment, Apache SetEnv, nginx fastcgi_param, or config.php beside this
// file returning an array; the environment wins): KADRIX_STORE_DIR, KADRIX_BASE_URL,
// KADRIX_MAX_BYTES, KADRIX_RESERVE_BYTES, KADRIX_TRUSTED_PROXY, KADRIX_DELETE_URL.
// See ../README.md.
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

// One line of plain text with $status, and the end of the script.
function kadrix_say(int $status, string $text): void
{
    http_response_code($status);
    header('Content-Type: text/plain; charset=utf-8');
    header('Cache-Control: no-store');
    header('X-Content-Type-Options: nosniff');
    echo $text, "\n";
    exit;
}

// A refusal: its status and one line.
function kadrix_fail(int $status, string $text): void
{
    kadrix_say($status, $text);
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

// Writes $data to a new file that must not exist yet, flushed to disk, mode 0640.
// False, with nothing left behind, when it cannot; null when the name is taken.
function kadrix_write_new(string $path, string $data): ?bool
{
    $out = @fopen($path, 'xb');
    if ($out === false) {
        clearstatcache();
        return file_exists($path) ? null : false;
    }
    $written = @fwrite($out, $data) === strlen($data) && fflush($out)
        && (!function_exists('fsync') || @fsync($out));
    $written = fclose($out) && $written && @chmod($path, 0640);
    if (!$written) {
        @unlink($path);
    }
    return $written;
}

// The refusal when a file of the store could not be written: 507 when the disk is
// full (ENOSPC or EDQUOT, as PHP words a failed write, or no room left by now). The
// files in $remove go after the free space is measured.
function kadrix_store_failed(string $dir, string $path, int $size, array $remove): void
{
    $why = error_get_last()['message'] ?? '';
    $free = @disk_free_space($dir);
    foreach ($remove as $file) {
        @unlink($file);
    }
    error_log('kadrix: cannot write ' . $path . ' (' . $why . ')');
    if (preg_match('/errno=(28|122)\b/', $why) || ($free !== false && $free < $size)) {
        kadrix_fail(507, 'not enough free space on the server');
    }
    kadrix_fail(500, 'picture could not be stored');
}

// The file beside picture NAME.png that holds the hash of its deletion token: hidden,
// and not a picture's name, so that no web server serves or lists it.
function kadrix_token_path(string $dir, string $name): string
{
    return $dir . '/.' . $name . '.del';
}

// What the token file holds: the SHA-256 of the token, in hex, and a newline.
function kadrix_token_record(string $token): string
{
    return hash('sha256', $token) . "\n";
}

// Copies the upload into the store under a hidden temporary name, then gives it its
// final name, NAME.png, with the hash of $token in its token file; on any failure
// nothing stays behind. Returns NAME (32 hex digits).
//
// The token file is written (exclusively, flushed) before the picture gets its name:
// a picture that anyone can see always has its token. It is also never older than its
// picture, so a cleanup that removes both by age in one pass never leaves a picture
// without its token.
function kadrix_store(string $from, int $size, string $dir, string $token): string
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
        kadrix_store_failed($dir, $temp, $size, [$temp]);
    }
    // link() never replaces a file, even one another server has just made under the
    // same name on a shared store; rename() is for file systems without hard links.
    for ($attempt = 0; $attempt < 4; ++$attempt) {
        $name = bin2hex(random_bytes(16));
        $target = $dir . '/' . $name . '.png';
        $tokenPath = kadrix_token_path($dir, $name);
        error_clear_last();
        $placed = kadrix_write_new($tokenPath, kadrix_token_record($token));
        if ($placed === null) {
            continue;  // a token file of that name exists already
        }
        if ($placed === false) {
            kadrix_store_failed($dir, $tokenPath, 65, [$temp]);
        }
        $GLOBALS['kadrix_token_file'] = $tokenPath;
        if (@link($temp, $target)) {
            @unlink($temp);
            unset($GLOBALS['kadrix_token_file']);
            return $name;
        }
        clearstatcache();
        if (!file_exists($target) && @rename($temp, $target)) {
            unset($GLOBALS['kadrix_token_file']);
            return $name;
        }
        @unlink($tokenPath);
        unset($GLOBALS['kadrix_token_file']);
    }
    @unlink($temp);
    error_log('kadrix: cannot name the picture in ' . $dir);
    kadrix_fail(500, 'picture could not be stored');
}

// The URL under which the pictures are served: KADRIX_BASE_URL, else the default.
function kadrix_base_url(): string
{
    $base = kadrix_setting('KADRIX_BASE_URL') ?? kadrix_default_base_url();
    // The client takes the link as it stands (no entity decoding): no characters that
    // XML would need escaped.
    if (!preg_match('#^https?://[^\s"<>&\'\\\\]+\z#i', $base)) {
        kadrix_misconfigured('KADRIX_BASE_URL is not an http(s) URL without " < > & \' \\');
    }
    return $base;
}

// Where deletion addresses start: KADRIX_DELETE_URL, else this script under the origin
// of KADRIX_BASE_URL, else under the server's own origin. The address is this URL plus
// "?delete=NAME-TOKEN": no "&", so that it too stands in XML as it is.
function kadrix_delete_url(): string
{
    $url = kadrix_setting('KADRIX_DELETE_URL');
    if ($url !== null) {
        if (!preg_match('#^https?://[^\s"<>&\'\\\\?\#]+\z#i', $url)) {
            kadrix_misconfigured('KADRIX_DELETE_URL is not an http(s) URL without a query, " < > & \' \\');
        }
        return $url;
    }
    $base = kadrix_setting('KADRIX_BASE_URL');
    if ($base !== null && preg_match('#^https?://[^/?\#]+#i', $base, $m)) {
        $origin = $m[0];
    } else {
        [$scheme, $host, $port] = kadrix_own_origin();
        $origin = $scheme . '://' . $host . ($port === '' ? '' : ':' . $port);
    }
    $script = str_replace('\\', '/', (string)($_SERVER['SCRIPT_NAME'] ?? ''));
    if ($script === '' || $script[0] !== '/') {
        kadrix_misconfigured('the server gives no script path (SCRIPT_NAME); set KADRIX_DELETE_URL');
    }
    return $origin . implode('/', array_map('rawurlencode', explode('/', $script)));
}

function kadrix_store_dir(): string
{
    $dir = rtrim(kadrix_setting('KADRIX_STORE_DIR') ?? (__DIR__ . '/pics'), '/\\');
    return $dir === '' ? '/' : $dir;
}

// The origin that serves the pictures, as a Content-Security-Policy source.
function kadrix_picture_source(string $base): string
{
    if (preg_match('#^(https?)://([^/?\#]+)#i', $base, $m)
        && ($split = kadrix_split_authority($m[2])) !== null) {
        return strtolower($m[1]) . '://' . $split[0] . ($split[1] === '' ? '' : ':' . $split[1]);
    }
    return "'self'";
}

// The deletion address, load.php?delete=NAME-TOKEN. GET (and HEAD) answer a page that
// shows the picture with one button that posts to the same address; it removes nothing
// (chat programs fetch every address they see for a preview). POST removes the picture
// and its token file. An address that does not hold exactly a picture's name and its
// token answers 404 and touches nothing: no other file can be named through it.
function kadrix_deletion_request($value): void
{
    $method = (string)($_SERVER['REQUEST_METHOD'] ?? '');
    if (!in_array($method, ['GET', 'HEAD', 'POST'], true)) {
        header('Allow: GET, HEAD, POST');
        kadrix_fail(405, 'GET shows the picture, POST deletes it');
    }
    if ($method === 'POST' && kadrix_cross_site()) {
        kadrix_fail(403, 'deletions from other sites are refused');
    }
    if (!is_string($value) || !preg_match('/^([0-9a-f]{32})-([0-9a-f]{32})\z/', $value, $m)) {
        kadrix_fail(404, 'no such picture');
    }
    [, $name, $token] = $m;
    $dir = kadrix_store_dir();
    $picture = $dir . '/' . $name . '.png';
    $tokenPath = kadrix_token_path($dir, $name);
    $record = @file_get_contents($tokenPath, false, null, 0, 128);
    clearstatcache();
    // The hashes compared in constant time; a picture without a token file (one stored
    // before there were tokens) cannot be deleted this way.
    if (!is_string($record) || !hash_equals($record, kadrix_token_record($token))
        || !is_file($picture)) {
        kadrix_fail(404, 'no such picture');
    }
    if ($method === 'POST') {
        // The picture first: a token without its picture is harmless (the cleanup takes
        // it), a picture without its token could not be deleted any more.
        if (!@unlink($picture)) {
            clearstatcache();
            if (!file_exists($picture)) {
                kadrix_fail(404, 'no such picture');  // a deletion at the same moment
            }
            error_log('kadrix: cannot remove ' . $picture . ' (' . (error_get_last()['message'] ?? '') . ')');
            kadrix_fail(500, 'picture could not be deleted');
        }
        if (!@unlink($tokenPath)) {
            error_log('kadrix: cannot remove ' . $tokenPath);
        }
        kadrix_say(200, 'picture deleted');
    }

    $link = rtrim(kadrix_base_url(), '/') . '/' . $name . '.png';
    $e = function (string $text): string {
        return htmlspecialchars($text, ENT_QUOTES | ENT_SUBSTITUTE | ENT_HTML5, 'UTF-8');
    };
    $style = 'body{font-family:sans-serif;margin:1.5em}'
           . 'img{display:block;max-width:100%;height:auto;margin:1em 0;border:1px solid #aaa}'
           . 'button{font-size:1.1em;padding:.4em 1.2em}';
    header('Content-Type: text/html; charset=utf-8');
    header('Cache-Control: no-store');
    header('X-Content-Type-Options: nosniff');
    header('X-Frame-Options: DENY');
    // The address holds the token: no other site gets it as the referrer (of the
    // picture, served from elsewhere, or of its link). Not no-referrer: with that, the
    // form's own POST would carry "Origin: null" and be refused as cross-site.
    header('Referrer-Policy: same-origin');
    header("Content-Security-Policy: default-src 'none'; img-src " . kadrix_picture_source($link)
           . "; style-src 'sha256-" . base64_encode(hash('sha256', $style, true)) . "'"
           . "; form-action 'self'; frame-ancestors 'none'; base-uri 'none'");
    echo '<!DOCTYPE html>', "\n",
         '<html lang="ru"><head><meta charset="utf-8">',
         '<meta name="viewport" content="width=device-width, initial-scale=1">',
         '<meta name="robots" content="noindex">',
         '<title>Удаление снимка</title><style>', $style, '</style></head>', "\n",
         '<body><h1>Удаление снимка</h1>', "\n",
         '<p><a href="', $e($link), '">', $e($link), '</a></p>', "\n",
         '<img src="', $e($link), '" alt="Снимок">', "\n",
         '<p>Снимок будет удалён с сервера, и ссылка на него перестанет открываться.</p>', "\n",
         '<form method="post" action="?delete=', $e($name . '-' . $token), '">',
         '<button type="submit">Удалить снимок</button></form>', "\n",
         '</body></html>', "\n";
    exit;
}

register_shutdown_function(function (): void {
    foreach (['kadrix_temp', 'kadrix_token_file'] as $left) {
        if (isset($GLOBALS[$left]) && is_file($GLOBALS[$left])) {
            @unlink($GLOBALS[$left]);
        }
    }
});
ignore_user_abort(true);

if (isset($_GET['delete'])) {
    kadrix_deletion_request($_GET['delete']);
}
if (($_SERVER['REQUEST_METHOD'] ?? '') !== 'POST') {
    header('Allow: POST');
    kadrix_fail(405, 'POST a PNG in the form field "pic"');
}
if (kadrix_cross_site()) {
    kadrix_fail(403, 'uploads from other sites are refused');
}

$maxBytes = kadrix_bytes_setting('KADRIX_MAX_BYTES', KADRIX_DEFAULT_MAX_BYTES);
$reserve = kadrix_bytes_setting('KADRIX_RESERVE_BYTES', KADRIX_DEFAULT_RESERVE_BYTES);
$base = kadrix_base_url();
$deleteUrl = kadrix_delete_url();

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

$storeDir = kadrix_store_dir();
if (!is_dir($storeDir) && !@mkdir($storeDir, 0755, true) && !is_dir($storeDir)) {
    error_log('kadrix: cannot create ' . $storeDir);
    kadrix_fail(500, 'picture could not be stored');
}
// A server that lists directories shows an empty page instead of the pictures' names.
if (!is_file($storeDir . '/index.html') && ($index = @fopen($storeDir . '/index.html', 'xb')) !== false) {
    fclose($index);
}
kadrix_check_space($storeDir, $size, $reserve);
// The deletion token: 128 random bits; the store keeps only its hash.
$token = bin2hex(random_bytes(16));
$name = kadrix_store($pic['tmp_name'], $size, $storeDir, $token);

$link = rtrim($base, '/') . '/' . $name . '.png';
$delete = $deleteUrl . '?delete=' . $name . '-' . $token;

header('Content-Type: text/xml; charset=utf-8');
header('Cache-Control: no-store');
header('X-Content-Type-Options: nosniff');
echo '<?xml version="1.0" encoding="utf-8"?>', "\n",
     '<picture link="', htmlspecialchars($link, ENT_QUOTES | ENT_XML1, 'UTF-8'),
     '" delete="', htmlspecialchars($delete, ENT_QUOTES | ENT_XML1, 'UTF-8'), '"/>', "\n";
