<?php
// Removes the pictures older than KADRIX_MAX_AGE_DAYS days (0: none) from the store
// KADRIX_STORE_DIR with their token files (.NAME.del, never older than their picture),
// and the temporary files that an upload killed midway left for more than an hour. The settings are read as load.php reads them: the environment, else
// config.php beside this file. Run daily by kadrix-server-cleanup.timer, as the web
// server's user. Where several servers share one store, it runs on one of them.
declare(strict_types=1);

function setting(string $name, array $file): ?string
{
    foreach ([getenv($name), $file[$name] ?? false] as $value) {
        if (is_scalar($value) && (string)$value !== '') {
            return (string)$value;
        }
    }
    return null;
}

function complain(string $why): void
{
    fwrite(STDERR, "kadrix-server-cleanup: $why\n");
    exit(1);
}

$file = [];
if (is_file(__DIR__ . '/config.php')) {
    $loaded = include __DIR__ . '/config.php';
    $file = is_array($loaded) ? $loaded : [];
}
$store = setting('KADRIX_STORE_DIR', $file);
if ($store === null) {
    complain('KADRIX_STORE_DIR is not set');
}
$days = setting('KADRIX_MAX_AGE_DAYS', $file) ?? '90';
if (!preg_match('/^\d{1,6}$/', $days)) {
    complain("KADRIX_MAX_AGE_DAYS is not a number of days: $days");
}
$dir = @opendir($store);
if ($dir === false) {
    complain("cannot read the store $store");
}
$now = time();
$pictureAge = (int)$days * 86400;
$removed = 0;
$failed = 0;
while (($name = readdir($dir)) !== false) {
    $picture = preg_match('/^([0-9a-f]{32}\.png|\.[0-9a-f]{32}\.del)$/', $name) === 1;
    $temporary = strncmp($name, '.upload-', 8) === 0;
    if (!$picture && !$temporary) {
        continue;
    }
    $path = $store . '/' . $name;
    $info = @lstat($path);
    if ($info === false || ($info['mode'] & 0170000) !== 0100000) {
        continue;  // gone meanwhile, or not a plain file
    }
    $age = $now - $info['mtime'];
    if (($picture && $pictureAge > 0 && $age > $pictureAge) || ($temporary && $age > 3600)) {
        if (@unlink($path)) {
            ++$removed;
        } elseif (file_exists($path)) {
            ++$failed;
            fwrite(STDERR, "kadrix-server-cleanup: cannot remove $path\n");
        }
    }
}
closedir($dir);
echo "kadrix-server-cleanup: removed $removed files from $store\n";
exit($failed === 0 ? 0 : 1);
