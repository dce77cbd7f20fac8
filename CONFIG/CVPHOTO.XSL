<?xml version="1.0" encoding="UTF-8"?>
<!--
  写真管理ファイル（PHOTO.XML）の変換。contents 301「写真」へ取り込みます。
  写真情報一件が item「写真」一件です。写真ファイルは基礎情報の写真フォルダ名（既定 PIC）、
  参考図は参考図フォルダ名（既定 DRA）から探します（いずれも PHOTO フォルダからの相対）。
  参考図は写真の子 item「参考図」になります。sf の並びは版によらず同じにしています
  （請負者説明文は受注者説明文として取り込みます）。写真区分・工種・種別は SITE.XML の
  階層定義（写真区分／工種／種別）の元になります。
-->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="xml" encoding="UTF-8" indent="yes"/>

  <!-- 大きな管理ファイルは parts 回に分けて同時に変換され、結果が順に取り込まれます。part 回目は
       item にする要素を parts 等分した part 番目の並びだけを変換します（既定の 1／1 は全件）。 -->
  <xsl:param name="part" select="1"/>
  <xsl:param name="parts" select="1"/>

  <xsl:variable name="picFolder">
    <xsl:call-template name="sub-folder">
      <xsl:with-param name="text" select="normalize-space(/*/基礎情報/写真フォルダ名)"/>
      <xsl:with-param name="default" select="'PIC'"/>
    </xsl:call-template>
  </xsl:variable>
  <xsl:variable name="draFolder">
    <xsl:call-template name="sub-folder">
      <xsl:with-param name="text" select="normalize-space(/*/基礎情報/参考図フォルダ名)"/>
      <xsl:with-param name="default" select="'DRA'"/>
    </xsl:call-template>
  </xsl:variable>

  <xsl:template match="/">
    <xsl:apply-templates select="*"/>
  </xsl:template>

  <xsl:template match="/*">
    <site>
      <contents id="301" name="写真" value="写真" count="">
        <xsl:variable name="all" select="写真情報"/>
        <xsl:variable name="from" select="floor(($part - 1) * count($all) div $parts)"/>
        <xsl:variable name="to" select="floor($part * count($all) div $parts)"/>
        <xsl:apply-templates select="$all[position() &gt; $from and position() &lt;= $to]"/>
      </contents>
    </site>
  </xsl:template>

  <xsl:template match="写真情報">
    <xsl:variable name="file" select="normalize-space(写真ファイル情報/写真ファイル名)"/>
    <item id="" name="写真" value="写真">
      <sf name="シリアル番号" value="{normalize-space(写真ファイル情報/シリアル番号)}"/>
      <sf name="写真ファイル名" value="{$file}"/>
      <sf name="写真ファイル日本語名" value="{normalize-space(写真ファイル情報/写真ファイル日本語名)}"/>
      <sf name="メディア番号" value="{normalize-space(写真ファイル情報/メディア番号)}"/>
      <sf name="写真-大分類" value="{normalize-space(撮影工種区分/写真-大分類)}"/>
      <sf name="写真区分" value="{normalize-space(撮影工種区分/写真区分)}"/>
      <sf name="工種" value="{normalize-space(撮影工種区分/工種)}"/>
      <sf name="種別" value="{normalize-space(撮影工種区分/種別)}"/>
      <sf name="細別" value="{normalize-space(撮影工種区分/細別)}"/>
      <sf name="写真タイトル" value="{normalize-space(撮影工種区分/写真タイトル)}"/>
      <xsl:for-each select="撮影工種区分/工種区分予備">
        <sf name="工種区分予備" value="{normalize-space(.)}"/>
      </xsl:for-each>
      <sf name="撮影箇所" value="{normalize-space(撮影情報/撮影箇所)}"/>
      <sf name="撮影年月日" value="{normalize-space(撮影情報/撮影年月日)}"/>
      <sf name="代表写真" value="{normalize-space(代表写真)}"/>
      <sf name="提出頻度写真" value="{normalize-space(提出頻度写真)}"/>
      <sf name="施工管理値" value="{normalize-space(施工管理値)}"/>
      <sf name="受注者説明文" value="{normalize-space(受注者説明文 | 請負者説明文)}"/>
      <xsl:if test="$file != ''">
        <xsl:call-template name="res">
          <xsl:with-param name="path" select="$picFolder"/>
          <xsl:with-param name="name" select="$file"/>
        </xsl:call-template>
      </xsl:if>
      <xsl:apply-templates select="付加情報[normalize-space(参考図ファイル名) != '']"/>
    </item>
  </xsl:template>

  <xsl:template match="付加情報">
    <xsl:variable name="file" select="normalize-space(参考図ファイル名)"/>
    <item id="" name="参考図" value="参考図">
      <sf name="参考図ファイル名" value="{$file}"/>
      <sf name="参考図ファイル日本語名" value="{normalize-space(参考図ファイル日本語名)}"/>
      <sf name="参考図タイトル" value="{normalize-space(参考図タイトル)}"/>
      <xsl:for-each select="付加情報予備">
        <sf name="付加情報予備" value="{normalize-space(.)}"/>
      </xsl:for-each>
      <xsl:call-template name="res">
        <xsl:with-param name="path" select="$draFolder"/>
        <xsl:with-param name="name" select="$file"/>
      </xsl:call-template>
    </item>
  </xsl:template>

  <!-- item のファイル。場所は取込みの際に探されます（それまで localeid は "0"）。 -->
  <xsl:template name="res">
    <xsl:param name="path"/>
    <xsl:param name="name"/>
    <xsl:variable name="ext">
      <xsl:if test="contains($name, '.')">
        <xsl:call-template name="extension">
          <xsl:with-param name="name" select="substring-after($name, '.')"/>
        </xsl:call-template>
      </xsl:if>
    </xsl:variable>
    <res path="{$path}" name="{$name}" ext="{translate($ext, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz')}" localeid="0"/>
  </xsl:template>

  <!-- ファイル名の最後の "." より後（最初の "." より後の文字列を渡して呼びます）。 -->
  <xsl:template name="extension">
    <xsl:param name="name"/>
    <xsl:choose>
      <xsl:when test="contains($name, '.')">
        <xsl:call-template name="extension">
          <xsl:with-param name="name" select="substring-after($name, '.')"/>
        </xsl:call-template>
      </xsl:when>
      <xsl:otherwise><xsl:value-of select="$name"/></xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <!-- "PHOTO/PIC" から "PIC"（PHOTO の下のフォルダ）を得ます。空のときは既定の名前です。 -->
  <xsl:template name="sub-folder">
    <xsl:param name="text"/>
    <xsl:param name="default"/>
    <xsl:variable name="t" select="translate($text, '\', '/')"/>
    <xsl:choose>
      <xsl:when test="$t = ''"><xsl:value-of select="$default"/></xsl:when>
      <xsl:when test="contains($t, '/')"><xsl:value-of select="substring-after($t, '/')"/></xsl:when>
      <xsl:otherwise><xsl:value-of select="$t"/></xsl:otherwise>
    </xsl:choose>
  </xsl:template>
</xsl:stylesheet>
