<?php
// Kadrix upload endpoint: takes one PNG in the form field "pic", stores it under a
// random name and answers with an XML declaration (version 1.0, encoding utf-8) and
//   <picture link="https://example.org/pics/0123...cdef.png"/>
// Settings (environment, Apache SetEnv, nginx fastcgi_param, or config.php beside this
// file returning an array; the environment wins): KADRIX_STORE_DIR, KADRIX_BASE_URL,
// KADRIX_MAX_BYTES. See ../README.md.
declare(strict_types=1);

const KADRIX_DEFAULT_MAX_BYTES = 20 * 1024 * 1024;

header_remove('X-Powered-By');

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
    echo $text, "\n";
    exit;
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

// A PNG: the signature, then a well-formed IHDR chunk (length 13, valid CRC, non-zero
// size, a legal bit depth for its colour type).
function kadrix_is_png(string $path): bool
{
    $f = fopen($path, 'rb');
    if ($f === false) {
        return false;
    }
    $head = fread($f, 33);
    fclose($f);
    if (!is_string($head) || strlen($head) < 33 || substr($head, 0, 8) !== "\x89PNG\r\n\x1a\n") {
        return false;
    }
    $ihdr = unpack('Nlength/a4type/Nwidth/Nheight/Cdepth/Ccolour/Ccompression/Cfilter/Cinterlace/Ncrc',
                   substr($head, 8));
    if ($ihdr['length'] !== 13 || $ihdr['type'] !== 'IHDR'
        || ($ihdr['crc'] & 0xFFFFFFFF) !== (crc32(substr($head, 12, 17)) & 0xFFFFFFFF)) {
        return false;
    }
    if ($ihdr['width'] < 1 || $ihdr['height'] < 1
        || $ihdr['width'] > 0x7FFFFFFF || $ihdr['height'] > 0x7FFFFFFF) {
        return false;
    }
    $depths = [0 => [1, 2, 4, 8, 16], 2 => [8, 16], 3 => [1, 2, 4, 8], 4 => [8, 16], 6 => [8, 16]];
    return isset($depths[$ihdr['colour']]) && in_array($ihdr['depth'], $depths[$ihdr['colour']], true)
        && $ihdr['compression'] === 0 && $ihdr['filter'] === 0 && $ihdr['interlace'] <= 1;
}

// The base URL when none is configured: this script's directory on the requesting host,
// plus "pics/" (the default store directory).
function kadrix_default_base_url(): string
{
    $host = $_SERVER['HTTP_HOST'] ?? ($_SERVER['SERVER_NAME'] ?? 'localhost');
    if (!preg_match('/^(\[[0-9A-Fa-f:.]+\]|[A-Za-z0-9.-]+)(:\d{1,5})?$/', $host)) {
        kadrix_fail(400, 'bad Host header');
    }
    $https = !empty($_SERVER['HTTPS']) && strtolower((string)$_SERVER['HTTPS']) !== 'off';
    $dir = rtrim(str_replace('\\', '/', dirname($_SERVER['SCRIPT_NAME'] ?? '/')), '/');
    return ($https ? 'https' : 'http') . '://' . $host . $dir . '/pics/';
}

if (($_SERVER['REQUEST_METHOD'] ?? '') !== 'POST') {
    header('Allow: POST');
    kadrix_fail(405, 'POST a PNG in the form field "pic"');
}

$maxBytes = KADRIX_DEFAULT_MAX_BYTES;
if (($configured = kadrix_setting('KADRIX_MAX_BYTES')) !== null) {
    if (!preg_match('/^\d+$/', $configured)) {
        kadrix_fail(500, 'KADRIX_MAX_BYTES is not a number');
    }
    $maxBytes = (int)$configured;
}

$base = kadrix_setting('KADRIX_BASE_URL') ?? kadrix_default_base_url();
// The client takes the link as it stands (no entity decoding): no characters that XML
// would need escaped.
if (!preg_match('#^https?://[^\s"<>&\'\\\\]+$#i', $base)) {
    error_log('kadrix: KADRIX_BASE_URL is not an http(s) URL without " < > & \' \\');
    kadrix_fail(500, 'server misconfigured');
}

// A body past post_max_size reaches PHP with no fields at all.
$postMax = kadrix_ini_bytes((string)ini_get('post_max_size'));
$length = (int)($_SERVER['CONTENT_LENGTH'] ?? 0);
if ($postMax > 0 && $length > $postMax) {
    kadrix_fail(413, 'picture too large');
}

$pic = $_FILES['pic'] ?? null;
if (!is_array($pic) || !is_int($pic['error'] ?? null)) {
    kadrix_fail(400, 'missing file field "pic"');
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
    default:
        error_log('kadrix: upload failed with error ' . $pic['error']);
        kadrix_fail(500, 'upload could not be received');
}
if (!is_uploaded_file($pic['tmp_name'])) {
    kadrix_fail(400, 'missing file field "pic"');
}
$size = filesize($pic['tmp_name']);
if ($size === false || $size > $maxBytes) {
    kadrix_fail(413, 'picture too large');
}
if (!kadrix_is_png($pic['tmp_name'])) {
    kadrix_fail(415, 'not a PNG picture');
}

$storeDir = kadrix_setting('KADRIX_STORE_DIR') ?? (__DIR__ . '/pics');
if (!is_dir($storeDir) && !@mkdir($storeDir, 0755, true) && !is_dir($storeDir)) {
    error_log('kadrix: cannot create ' . $storeDir);
    kadrix_fail(500, 'picture could not be stored');
}
// The name is random and never comes from the client.
$name = bin2hex(random_bytes(16)) . '.png';
$target = rtrim($storeDir, '/\\') . DIRECTORY_SEPARATOR . $name;
if (!move_uploaded_file($pic['tmp_name'], $target)) {
    error_log('kadrix: cannot store into ' . $storeDir);
    kadrix_fail(500, 'picture could not be stored');
}
@chmod($target, 0644);

$link = rtrim($base, '/') . '/' . $name;

header('Content-Type: text/xml; charset=utf-8');
header('Cache-Control: no-store');
echo '<?xml version="1.0" encoding="utf-8"?>', "\n",
     '<picture link="', htmlspecialchars($link, ENT_QUOTES | ENT_XML1, 'UTF-8'), '"/>', "\n";
