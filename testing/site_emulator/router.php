<?php
// Site emulator for the kit's tests: a router script for PHP's built-in web
// server (php -S 127.0.0.1:PORT -t DATA router.php). DATA is the document
// root and the emulator's private folder:
//   DATA/requests.jsonl  one JSON line per request (method, path, query,
//                        content type, User-Agent, $_POST, $_FILES, raw
//                        body file)
//   DATA/bodies/N.bin    the raw body of request N (not for multipart forms,
//                        whose parts PHP parses into $_POST and $_FILES)
//   DATA/files/          uploaded files, kept under their sent names
//   DATA/answers.json    per-path answers set by the test: {"/path":
//                        {"status":500,"body":"...","bodyBase64":"...",
//                        "type":"text/plain"}}; they replace the route's own
//   DATA/delays.json     per-path delays set by the test: {"/path": ms}; the
//                        answer is held that long
// Each file of routes/ adds handlers to $ROUTES (path => function($req)
// returning [status, content type, body]); later tests add route files.

$DATA = $_SERVER['DOCUMENT_ROOT'];
$ROUTES = [];
foreach (glob(__DIR__ . '/routes/*.php') as $routeFile) {
    require $routeFile;
}

function qv_next_sequence($data)
{
    $fp = fopen("$data/sequence", 'c+');
    flock($fp, LOCK_EX);
    $n = intval(stream_get_contents($fp)) + 1;
    ftruncate($fp, 0);
    rewind($fp);
    fwrite($fp, strval($n));
    fflush($fp);
    flock($fp, LOCK_UN);
    fclose($fp);
    return $n;
}

// The file of the data folder that a path names, or null (never outside it).
function qv_data_file($data, $path)
{
    $file = realpath($data . $path);
    $root = realpath($data);
    if ($file === false || !is_file($file) || strpos($file, $root . '/') !== 0) {
        return null;
    }
    return $file;
}

$path = parse_url($_SERVER['REQUEST_URI'], PHP_URL_PATH);
$seq = qv_next_sequence($DATA);
$contentType = $_SERVER['CONTENT_TYPE'] ?? '';
$record = [
    'seq' => $seq,
    'method' => $_SERVER['REQUEST_METHOD'],
    'path' => $path,
    'query' => $_SERVER['QUERY_STRING'] ?? '',
    'get' => (object)$_GET,
    'contentType' => $contentType,
    'userAgent' => $_SERVER['HTTP_USER_AGENT'] ?? '',
    'post' => (object)$_POST,
    'files' => [],
];
@mkdir("$DATA/files");
@mkdir("$DATA/bodies");
foreach ($_FILES as $field => $file) {
    $entry = ['field' => $field, 'name' => $file['name'], 'type' => $file['type'],
              'size' => $file['size'], 'error' => $file['error']];
    if ($file['error'] === UPLOAD_ERR_OK) {
        $stored = "$DATA/files/" . basename($file['name']);
        move_uploaded_file($file['tmp_name'], $stored);
        $entry['stored'] = $stored;
    }
    $record['files'][] = $entry;
}
if (stripos($contentType, 'multipart/form-data') !== 0) {
    $record['bodyFile'] = "$DATA/bodies/$seq.bin";
    file_put_contents($record['bodyFile'], file_get_contents('php://input'));
}

$answer = null;
$answers = @json_decode(@file_get_contents("$DATA/answers.json"), true);
if (is_array($answers) && isset($answers[$path])) {
    $a = $answers[$path];
    $body = isset($a['bodyBase64']) ? base64_decode($a['bodyBase64']) : ($a['body'] ?? '');
    $answer = [$a['status'] ?? 200, $a['type'] ?? 'text/plain', $body];
} elseif (isset($ROUTES[$path])) {
    $answer = $ROUTES[$path]($record);
} elseif (qv_data_file($DATA, $path) !== null) {
    // A file of the data folder (document pages): PHP's server sends it.
    $record['answerStatus'] = 200;
    file_put_contents("$DATA/requests.jsonl", json_encode($record, JSON_UNESCAPED_SLASHES) . "\n",
                      FILE_APPEND | LOCK_EX);
    return false;
} else {
    $answer = [404, 'text/plain', 'no route'];
}
$delays = @json_decode(@file_get_contents("$DATA/delays.json"), true);
if (is_array($delays) && isset($delays[$path])) {
    usleep(intval($delays[$path]) * 1000);
}
$record['answerStatus'] = $answer[0];
file_put_contents("$DATA/requests.jsonl", json_encode($record, JSON_UNESCAPED_SLASHES) . "\n",
                  FILE_APPEND | LOCK_EX);

http_response_code($answer[0]);
header('Content-Type: ' . $answer[1]);
echo $answer[2];
return true;
