<?php
// The upload server of the end-to-end tests, for `php -S`: the real endpoint
// (www/sshots/load.php) plus scripted replies, a password-protected copy of the
// endpoint, and a proxy script naming a refusing proxy and the test's squid.
$path = parse_url($_SERVER['REQUEST_URI'], PHP_URL_PATH);
switch ($path) {
    case '/bad/load.php':  // status 200, not a document
        header('Content-Type: text/plain');
        echo "stored, thanks\n";
        return true;
    case '/nolink/load.php':  // a document, but "link" is not the first attribute
        header('Content-Type: text/xml');
        echo '<?xml version="1.0" encoding="utf-8"?>' . "\n"
           . '<picture name="x.png" link="http://127.0.0.1/never.png"/>';
        return true;
    case '/busy/load.php':  // keeps what it got, then is busy
        if (getenv('E2E_RECEIVED') && isset($_FILES['pic']['tmp_name'])) {
            copy($_FILES['pic']['tmp_name'], getenv('E2E_RECEIVED'));
        }
        http_response_code(503);
        echo "try later\n";
        return true;
    case '/auth/sshots/load.php':
        if (($_SERVER['PHP_AUTH_USER'] ?? '') !== getenv('E2E_USER')
            || ($_SERVER['PHP_AUTH_PW'] ?? '') !== getenv('E2E_PASSWORD')) {
            header('WWW-Authenticate: Basic realm="kadrix"');
            http_response_code(401);
            echo "who are you?\n";
            return true;
        }
        require $_SERVER['DOCUMENT_ROOT'] . '/sshots/load.php';
        return true;
    case '/proxy.pac':  // a proxy that refuses connections first, then squid
        header('Content-Type: application/x-ns-proxy-autoconfig');
        echo 'function FindProxyForURL(url, host) { return "PROXY 127.0.0.1:'
           . getenv('E2E_REFUSING_PORT') . '; PROXY 127.0.0.1:'
           . getenv('E2E_SQUID_PORT') . '; DIRECT"; }';
        return true;
}
return false;  // the endpoint itself and the stored pictures
